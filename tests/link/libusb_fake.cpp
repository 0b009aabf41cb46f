// A fake of the libusb-1.0 calls the PS3 adaptor's back end makes, linked in
// place of the library: one PS3 memory card adaptor (054c:02ea, bus 1,
// device 5) whose pass-through transfers reach the simulated card at its
// byte level, so QOR_SIM_FAULTS and QOR_SIM_TRACE work through it. It
// follows the adaptor's protocol: "AA 40" answers "55 tt" (the card type);
// "AA 42 nL nH" and n card bytes answer "55 5A nL nH" and the card's n
// answers, handed out in 64-byte packets. The simulated card answers Get
// ID as an official card does. QOR_FAKE_USB, a comma-separated list:
// - none, two: no adaptor plugged in, or two of them (bus 1, devices 5, 6);
// - access: the device cannot be opened for permission;
// - driver: a kernel driver holds interface 0 (it must be detached);
// - type=N: the card type answered (0 none, 1 PS1, 2 PS2 as a clone says
//   for every card); ps2card: the card is a PS2 card and gives no PS1 answer;
// - third_party: the card is a third-party one (as QOR_SIM_FAULTS's
//   third_party: no answer to Get ID, sector numbers masked, FLAG bit 5);
// - refuse=N: the N-th pass-through answers "55 AF" (refused);
// - short=N: the N-th answer ends early (the IN transfers give no more);
// - timeout=N: the N-th answer times out;
// - unplug=N: from the N-th pass-through on, the device is gone;
// - flag_error=N: the N-th write is spoilt in the card's flash though it
//   ends 0x47, and the command after it carries FLAG's write-error bit;
// - zero_stores: a write whose checksum byte is 0x00 is stored whatever the
//   card's rule, and answered 0x4E (a behaviour one public host reports);
// - latency_us=N: each transfer takes N microseconds (20 by default);
// - pace_ms=N: each pass-through takes N milliseconds more, as the adaptor
//   and the card take their time (a benchmark's);
// - dup=N: the N-th pass-through's answer comes twice (the second waits on
//   the IN endpoint for whoever reads next);
// - late=N: the N-th answer is not there when asked for (the IN transfer
//   times out) and comes with the next command's, before it;
// - stale: an answer an earlier run left waits on the IN endpoint at the
//   start;
// - length=N: the N-th pass-through's answer header gives a length one
//   more than asked (its card bytes are right);
// - end=N: the N-th pass-through's answer ends 0x4E where the card's is
//   0x47, its checksum right;
// - zlp=N: a zero-length packet comes before the N-th pass-through's
//   answer (a transfer the device ends with nothing);
// - flag_sticky: with flag_error, FLAG's write-error bit stays set on every
//   command until a write ends 0x47, as the card's FLAG does;
// - flag_refuse: with flag_error, the first write after the command that
//   carried the write-error bit is refused by the adaptor ("55 AF");
// - ps2id: the card answers 0x5A to the read command but not 0x5D (a PS2
//   card's own answer);
// - stale_far=N: before the N-th pass-through's answer (a read of frame F)
//   comes a stale answer to a read of frame F + 256: the same low address
//   byte, its checksum right;
// - stale_flag=N: before the N-th pass-through's answer comes a stale
//   answer to a read of another frame, carrying FLAG's write-error bit.
// Every transfer on the IN endpoint that finds nothing waits out its
// time-out, as a device's does. QOR_FAKE_USB_LOG=PATH appends one line a
// release call: "release_interface", "attach_kernel_driver", "close",
// "exit"; "refused a write" for flag_refuse's refusal; and "waited out"
// for every IN transfer of the host's full time-out that found nothing.
// What waits on the IN endpoint is a queue of packets, as a device's FIFO
// is: each answer goes out as 64-byte packets of its own, the last one
// short, so two answers never share a packet; what one command's answer
// leaves there is what the next IN transfer reads.
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "sim/faults.h"
#include "sim/image.h"
#include "sim/start.h"

struct libusb_context {
    int unused;
};
struct libusb_device {
    std::uint8_t address;
};
struct libusb_device_handle {
    libusb_device* device;
};

namespace {

libusb_context the_context;
libusb_device devices[2] = {{5}, {6}};
libusb_device_handle the_handle;
std::deque<std::vector<std::uint8_t>> pending;  // the packets that wait on the IN endpoint, in order
std::vector<std::uint8_t> held;                 // a late answer, not there yet

void queue_answer(const std::vector<std::uint8_t>& answer) {
    for (std::size_t at = 0; at < answer.size(); at += 64) {
        pending.emplace_back(answer.begin() + static_cast<long>(at),
                             answer.begin() + static_cast<long>(std::min(answer.size(), at + 64)));
    }
}
unsigned passes = 0;
unsigned writes = 0;
bool flag_error_next = false;
bool flag_set = false;  // flag_sticky: until a write ends 0x47
bool refuse_next_write = false;
bool started = false;

std::string setting() {
    const char* s = std::getenv("QOR_FAKE_USB");
    return std::string(",") + (s != nullptr ? s : "") + ",";
}

bool has(const char* key) { return setting().find(std::string(",") + key + ",") != std::string::npos; }

void log_call(const char* call) {
    const char* path = std::getenv("QOR_FAKE_USB_LOG");
    if (path == nullptr) return;
    std::FILE* f = std::fopen(path, "a");
    if (f == nullptr) return;
    std::fprintf(f, "%s\n", call);
    std::fclose(f);
}

unsigned number(const char* key, unsigned otherwise = 0) {
    const std::string all = setting();
    const std::string k = std::string(",") + key + "=";
    const std::size_t at = all.find(k);
    return at == std::string::npos ? otherwise
                                   : static_cast<unsigned>(std::strtoul(all.c_str() + at + k.size(), nullptr, 10));
}

std::vector<std::uint8_t> card_answers(const std::uint8_t* bytes, std::size_t n) {
    std::vector<std::uint8_t> answers;
    if (has("ps2card")) return std::vector<std::uint8_t>(n, 0xFF);
    if (has("ps2id") && n >= 4 && bytes[1] == 'R') {
        answers.assign(n, 0xFF);
        answers[1] = 0x08;
        answers[2] = 0x5A;
        return answers;
    }
    const bool write = n >= 2 && bytes[1] == 'W';
    std::vector<std::uint8_t> sent(bytes, bytes + n);
    std::vector<std::uint8_t> before;
    const auto address = static_cast<std::uint16_t>(n >= 6 ? bytes[4] << 8 | bytes[5] : 0);
    if (write && has("zero_stores") && n >= 135 && bytes[134] == 0x00) {
        before.assign(sent.begin() + 6, sent.begin() + 134);
    }
    faults_begin();
    for (std::size_t i = 0; i < n; ++i) {
        answers.push_back(faults_answer());
        faults_take(bytes[i]);
    }
    faults_end();
    if (!before.empty() && answers.back() != 0x47 && address < SIM_CARD_FRAMES) {
        image_store_traced(address, before.data(), "", 0);  // stored, though the card refused it
    }
    if ((flag_error_next || flag_set) && answers.size() > 1) {  // the command after the write says it failed
        answers[1] |= 0x04;
        refuse_next_write = flag_error_next && has("flag_refuse");
        flag_error_next = false;
    }
    if (write && answers.back() == 0x47) flag_set = false;
    if (write) {
        ++writes;
        if (writes == number("flag_error")) {
            flag_error_next = true;
            flag_set = has("flag_sticky");
            image_store_traced(address, std::vector<std::uint8_t>(128, 0xEE).data(), "", 0);  // spoilt in the flash
        }
    }
    return answers;
}

// The whole answer the adaptor gave an earlier read of `address`, with
// FLAG `flag`: as the card gives it, the image's bytes and their checksum.
std::vector<std::uint8_t> stale_read_answer(std::uint16_t address, std::uint8_t flag) {
    const auto high = static_cast<std::uint8_t>(address >> 8);
    const auto low = static_cast<std::uint8_t>(address & 0xFF);
    // 0x00 to the address's high byte, its echo to the low one.
    std::vector<std::uint8_t> answer = {0x55, 0x5A, 140, 0, 0xFF, flag, 0x5A, 0x5D, 0x00, high, 0x5C, 0x5D};
    answer.push_back(high);
    answer.push_back(low);
    const std::uint8_t* frame = image_frame(address);
    std::uint8_t sum = high ^ low;
    for (int i = 0; i < 128; ++i) {
        answer.push_back(frame[i]);
        sum ^= frame[i];
    }
    answer.push_back(sum);
    answer.push_back(0x47);
    return answer;
}

}  // namespace

extern "C" {

int libusb_init(libusb_context** context) {
    *context = &the_context;
    return 0;
}

void libusb_exit(libusb_context*) { log_call("exit"); }

ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
    const ssize_t count = has("none") ? 0 : has("two") ? 2 : 1;
    *list = static_cast<libusb_device**>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(libusb_device*)));
    for (ssize_t i = 0; i < count; ++i) (*list)[i] = &devices[i];
    return count;
}

void libusb_free_device_list(libusb_device** list, int) { std::free(list); }

int libusb_get_device_descriptor(libusb_device*, libusb_device_descriptor* descriptor) {
    std::memset(descriptor, 0, sizeof *descriptor);
    descriptor->idVendor = 0x054c;
    descriptor->idProduct = 0x02ea;
    return 0;
}

uint8_t libusb_get_bus_number(libusb_device*) { return 1; }
uint8_t libusb_get_device_address(libusb_device* device) { return device->address; }

int libusb_open(libusb_device* device, libusb_device_handle** handle) {
    if (has("access")) return LIBUSB_ERROR_ACCESS;
    if (!started) {
        sim_start_from_environment();
        if (has("third_party")) {
            SimFaults kind = faults_in_force();
            kind.third_party = true;
            faults_configure(kind);
        }
        started = true;
    }
    the_handle.device = device;
    *handle = &the_handle;
    if (has("stale")) queue_answer(std::vector<std::uint8_t>(144, 0x47));  // an earlier run's answer, never read
    return 0;
}

void libusb_close(libusb_device_handle*) { log_call("close"); }

int libusb_kernel_driver_active(libusb_device_handle*, int) { return has("driver") ? 1 : 0; }
int libusb_detach_kernel_driver(libusb_device_handle*, int) { return 0; }
int libusb_attach_kernel_driver(libusb_device_handle*, int) {
    log_call("attach_kernel_driver");
    return 0;
}
int libusb_claim_interface(libusb_device_handle*, int) { return 0; }
int libusb_release_interface(libusb_device_handle*, int) {
    log_call("release_interface");
    return 0;
}

const char* libusb_strerror(int code) {
    switch (code) {
        case LIBUSB_ERROR_NO_DEVICE: return "No such device (it may have been disconnected)";
        case LIBUSB_ERROR_TIMEOUT: return "Operation timed out";
        case LIBUSB_ERROR_ACCESS: return "Access denied (insufficient permissions)";
        default: return "Other error";
    }
}

int libusb_bulk_transfer(libusb_device_handle*, unsigned char endpoint, unsigned char* data, int length,
                         int* transferred, unsigned int timeout_ms) {
    // A full-speed device answers in its own time: a little of it, so that
    // a run the tests interrupt is still running when the signal comes.
    static const unsigned latency = number("latency_us", 20);
    if (latency != 0) std::this_thread::sleep_for(std::chrono::microseconds(latency));
    *transferred = 0;
    const unsigned unplug = number("unplug");
    if (unplug != 0 && passes >= unplug) return LIBUSB_ERROR_NO_DEVICE;
    if (endpoint == 0x02) {
        if (!has("stale") && number("dup") == 0 && number("late") == 0) pending.clear();
        std::vector<std::uint8_t> answer;
        if (length == 2 && data[0] == 0xAA && data[1] == 0x40) {
            answer = {0x55, static_cast<std::uint8_t>(number("type", 1))};
        } else if (length >= 4 && data[0] == 0xAA && data[1] == 0x42) {
            ++passes;
            static const unsigned pace = number("pace_ms");
            if (pace != 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace));
            const std::size_t n = data[2] | static_cast<std::size_t>(data[3]) << 8;
            const bool a_write = n >= 2 && data[5] == 'W';
            if (passes == number("refuse") || (a_write && refuse_next_write)) {
                if (a_write && refuse_next_write) log_call("refused a write");
                if (a_write) refuse_next_write = false;
                answer = {0x55, 0xAF};
            } else {
                answer = {0x55, 0x5A, data[2], data[3]};
                const std::vector<std::uint8_t> answers = card_answers(data + 4, n);
                answer.insert(answer.end(), answers.begin(), answers.end());
                if (passes == number("short")) answer.resize(answer.size() / 2);
                if (passes == number("length")) ++answer[2];
                if (passes == number("end")) answer.back() = 0x4E;
            }
        }
        if (passes == number("zlp") && length >= 4 && data[1] == 0x42) pending.emplace_back();
        if (length >= 10 && data[1] == 0x42 && data[5] == 'R') {
            const auto address = static_cast<std::uint16_t>(data[8] << 8 | data[9]);
            if (passes == number("stale_far")) queue_answer(stale_read_answer(address ^ 0x100U, 0x08));
            if (passes == number("stale_flag")) queue_answer(stale_read_answer(address ^ 0x001U, 0x08 | 0x04));
        }
        queue_answer(held);  // a late answer comes first
        held.clear();
        if (passes == number("late") && length >= 4 && data[1] == 0x42) {
            held = answer;
        } else {
            queue_answer(answer);
            if (passes == number("dup") && length >= 4 && data[1] == 0x42) queue_answer(answer);
        }
        *transferred = length;
        return 0;
    }
    if (number("timeout") != 0 && passes == number("timeout") && !pending.empty()) {
        pending.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return LIBUSB_ERROR_TIMEOUT;
    }
    if (pending.empty()) {  // nothing to say: the transfer waits out its time-out
        if (timeout_ms >= 1000) log_call("waited out");
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return LIBUSB_ERROR_TIMEOUT;
    }
    const std::vector<std::uint8_t> packet = pending.front();
    pending.pop_front();
    const std::size_t n = std::min<std::size_t>(packet.size(), static_cast<std::size_t>(length));
    if (n != 0) std::memcpy(data, packet.data(), n);  // a zero-length packet has no bytes to copy
    *transferred = static_cast<int>(n);
    return 0;
}

}  // extern "C"
