// The PS3's USB memory card adaptor (QOR_LINK=ps3, or ps3:BUS.DEVICE where
// more than one is plugged in), over libusb-1.0: 054c:02ea, interface 0,
// bulk OUT 0x02 and IN 0x81. It passes the card's own bytes through: one
// attempt is one transaction, "AA 42 nL nH" and the very sequence the bit
// link sends (140 bytes to read, 138 to write), answered by "55 5A nL nH"
// and the card's n bytes, one for one, read until all 4 + n are in. The
// answer is checked as the bit link checks it (the checksum of the
// confirmed address and the data, the end byte), and beyond it: the
// adaptor's header and length, a read's confirmed address and a write's
// address echo. Every transfer has a time-out; nothing sleeps. The
// card's FLAG byte is in every answer: a write-error bit (0x04) on the
// command after a write says that write failed; that attempt ends
// so (Attempt::write_before_lost), and the frame transfer writes the lost frame again
// as it writes every frame (its attempts count, show and end as any). (The last write of a run has no command after it:
// its end byte, and the read-back of a verified write, are what check it.) A read answer carries the card's confirmed
// address, which must be the one asked for: an answer left over from an earlier command (a late or doubled one) never
// passes for this one. What an earlier run or a cut-off transfer left waiting on the IN endpoint is drained at the
// start and after every transfer that did not end cleanly.
#include <libusb.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "backends/pause_linux.h"
#include "backends/table.h"
#include "base/run.h"
#include "link/frame.h"

namespace {

constexpr std::uint16_t VENDOR = 0x054c;
constexpr std::uint16_t PRODUCT = 0x02ea;
constexpr int INTERFACE = 0;
constexpr unsigned char OUT = 0x02;
constexpr unsigned char IN = 0x81;
constexpr unsigned TIMEOUT_MS = 1000;
constexpr unsigned DRAIN_TIMEOUT_MS = 20;  // an answer still on its way arrives well within this
constexpr int DRAIN_MOST_PACKETS = 64;
constexpr std::size_t HEAD = 4;
constexpr std::size_t READ_BYTES = 140;
constexpr std::size_t WRITE_BYTES = 138;
constexpr std::size_t PACKET = 64;
constexpr std::uint8_t FLAG_WRITE_ERROR = 0x04;
constexpr std::uint8_t TYPE_NONE = 0;
constexpr std::uint8_t TYPE_PS1 = 1;
constexpr std::uint8_t TYPE_PS2 = 2;
constexpr std::uint8_t OFFICIAL_ID[8] = {0x5A, 0x5D, 0x5C, 0x5D, 0x04, 0x00, 0x00, 0x80};

struct Adaptor {
    libusb_context* usb = nullptr;
    libusb_device_handle* handle = nullptr;
    bool claimed = false;
    bool detached = false;
    std::string where;  // "BUS.DEVICE"
    // A write was reported good, until the next command's FLAG judges it.
    bool written = false;
};

void release_adaptor(Adaptor& adaptor) {
    if (adaptor.claimed) libusb_release_interface(adaptor.handle, INTERFACE);
    if (adaptor.detached) libusb_attach_kernel_driver(adaptor.handle, INTERFACE);
    if (adaptor.handle != nullptr) libusb_close(adaptor.handle);
    if (adaptor.usb != nullptr) libusb_exit(adaptor.usb);
    adaptor = Adaptor{};
}

void release(void* state) { release_adaptor(*static_cast<Adaptor*>(state)); }

// "ps3 (USB bus 1, device 5)": where it is, as a user reads it; ps3:1.5
// names it so.
std::string label(Adaptor& adaptor) {
    const std::size_t dot = adaptor.where.find('.');
    return "ps3 (USB bus " + adaptor.where.substr(0, dot) + ", device " + adaptor.where.substr(dot + 1) + ")";
}

[[noreturn]] void refuse(Adaptor& adaptor, const std::string& why) {
    const std::string what = adaptor.where.empty() ? "ps3" : label(adaptor);
    release_adaptor(adaptor);
    backend_refuse(what, why);
}

[[noreturn]] void gone(Adaptor& adaptor, int error) {
    const std::string line = "qor: " + label(adaptor) + ": the adaptor went away (" + libusb_strerror(error) + ")";
    run_link_lost(line.c_str());
}

enum Transfer { TRANSFER_OK, TRANSFER_TIMEOUT, TRANSFER_REFUSED, TRANSFER_SHORT };

// Reads and drops whatever waits on the IN endpoint: an answer left by an
// earlier run or by a transfer that was cut off, or the rest of one.
void drain_in(Adaptor& adaptor) {
    for (int i = 0; i < DRAIN_MOST_PACKETS; ++i) {
        std::uint8_t packet[PACKET * 4];
        int n = 0;
        if (libusb_bulk_transfer(adaptor.handle, IN, packet, sizeof packet, &n, DRAIN_TIMEOUT_MS) != 0 || n == 0) {
            return;
        }
    }
}

// One transaction: the command out, the answer in until `answer_bytes`.
Transfer transact(Adaptor& adaptor, const std::uint8_t* out, std::size_t out_bytes, std::uint8_t* answer,
                  std::size_t answer_bytes, bool starting) {
    int put = 0;
    int r = libusb_bulk_transfer(adaptor.handle, OUT, const_cast<std::uint8_t*>(out), static_cast<int>(out_bytes), &put,
                                 TIMEOUT_MS);
    if (r == LIBUSB_ERROR_NO_DEVICE && !starting) gone(adaptor, r);
    if (r != 0 || put != static_cast<int>(out_bytes))
        return r == LIBUSB_ERROR_TIMEOUT ? TRANSFER_TIMEOUT : TRANSFER_SHORT;
    std::size_t got = 0;
    while (got < answer_bytes) {
        std::uint8_t packet[PACKET * 4];
        int n = 0;
        r = libusb_bulk_transfer(adaptor.handle, IN, packet, sizeof packet, &n, TIMEOUT_MS);
        if (r == LIBUSB_ERROR_NO_DEVICE && !starting) gone(adaptor, r);
        if (r != 0) return r == LIBUSB_ERROR_TIMEOUT ? TRANSFER_TIMEOUT : TRANSFER_SHORT;
        if (got == 0 && n >= 2 && packet[0] == 0x55 && packet[1] == 0xAF) return TRANSFER_REFUSED;
        const std::size_t take = std::min(static_cast<std::size_t>(n), answer_bytes - got);
        std::memcpy(answer + got, packet, take);
        got += take;
        if (n == 0) return TRANSFER_SHORT;
    }
    return TRANSFER_OK;
}

// "AA 42 nL nH" and the card bytes; the answer's "55 5A nL nH" checked.
Transfer pass_through(Adaptor& adaptor, const std::uint8_t* card_bytes, std::size_t n, std::uint8_t* answer,
                      bool starting = false) {
    std::uint8_t out[HEAD + READ_BYTES];
    out[0] = 0xAA;
    out[1] = 0x42;
    out[2] = static_cast<std::uint8_t>(n & 0xFF);
    out[3] = static_cast<std::uint8_t>(n >> 8);
    std::memcpy(out + HEAD, card_bytes, n);
    const Transfer t = transact(adaptor, out, HEAD + n, answer, HEAD + n, starting);
    if (t == TRANSFER_OK && answer[0] == 0x55 && answer[1] == 0x5A && answer[2] == out[2] && answer[3] == out[3]) {
        return TRANSFER_OK;
    }
    drain_in(adaptor);  // whatever came, the next command starts in step
    return t == TRANSFER_OK ? TRANSFER_SHORT : t;
}

void read_command(FrameAddress address, std::uint8_t* bytes) {
    std::memset(bytes, 0, READ_BYTES);
    bytes[0] = MC_ACCESS;
    bytes[1] = MC_READ;
    bytes[4] = static_cast<std::uint8_t>(address >> 8);
    bytes[5] = static_cast<std::uint8_t>(address & 0xFF);
}

// The card's confirmed address must be the one asked for: a late or
// doubled answer to another command carries its own.
AttemptResult check_answer_of_read(Adaptor& adaptor, FrameAddress address, const std::uint8_t* answer,
                                   std::uint8_t* frame) {
    const std::uint8_t* card = answer + HEAD;
    std::memcpy(frame, card + 10, FRAME_BYTES);
    if (no_card_answered(card + 2, READ_BYTES - 2)) return ATTEMPT_NO_CARD;  // taken out of the adaptor
    if (card[8] != (address >> 8) || card[9] != (address & 0xFF)) {
        drain_in(adaptor);
        return ATTEMPT_NO_ANSWER;
    }
    return check_read(card[8], card[9], frame, card[138], card[139]);
}

bool answers_as_ps1_card(Adaptor& adaptor) {
    std::uint8_t command[READ_BYTES];
    read_command(0, command);
    std::uint8_t answer[HEAD + READ_BYTES];
    return pass_through(adaptor, command, READ_BYTES, answer, true) == TRANSFER_OK && answer[HEAD + 2] == 0x5A &&
           answer[HEAD + 3] == 0x5D;
}

libusb_device* find_adaptor(Adaptor& adaptor, libusb_device** list, ssize_t count, const std::string& wanted) {
    libusb_device* found = nullptr;
    unsigned matches = 0;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != VENDOR || d.idProduct != PRODUCT) continue;
        const std::string where =
            std::to_string(libusb_get_bus_number(list[i])) + "." + std::to_string(libusb_get_device_address(list[i]));
        if (!wanted.empty() && where != wanted) continue;
        ++matches;
        if (found == nullptr) {
            found = list[i];
            adaptor.where = where;
        }
    }
    if (matches > 1) {
        adaptor.where.clear();
        refuse(adaptor, "more than one PS3 memory card adaptor: name one, ps3:BUS.DEVICE (lsusb -d 054c:02ea)");
    }
    return found;
}

void start(void* state, const char* argument) {
    Adaptor& adaptor = *static_cast<Adaptor*>(state);
    adaptor = Adaptor{};
    const std::string wanted = argument;
    if (libusb_init(&adaptor.usb) != 0) refuse(adaptor, "libusb cannot start");
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(adaptor.usb, &list);
    if (count < 0)
        refuse(adaptor, std::string("cannot list the USB devices: ") + libusb_strerror(static_cast<int>(count)));
    libusb_device* device = count > 0 ? find_adaptor(adaptor, list, count, wanted) : nullptr;
    int r = device == nullptr ? LIBUSB_ERROR_NOT_FOUND : libusb_open(device, &adaptor.handle);
    if (count > 0) libusb_free_device_list(list, 1);
    if (device == nullptr) {
        refuse(adaptor, wanted.empty() ? "no PS3 memory card adaptor (054c:02ea) is plugged in"
                                       : "no PS3 memory card adaptor at " + wanted);
    }
    if (r == LIBUSB_ERROR_ACCESS) {
        refuse(adaptor,
               "no permission to use it: install udev/60-qor.rules (sudo cp udev/60-qor.rules /etc/udev/rules.d/, "
               "then plug it in again)");
    }
    if (r != 0) refuse(adaptor, std::string("cannot open it: ") + libusb_strerror(r));
    if (libusb_kernel_driver_active(adaptor.handle, INTERFACE) == 1) {
        if (libusb_detach_kernel_driver(adaptor.handle, INTERFACE) != 0)
            refuse(adaptor, "a driver of the system holds it");
        adaptor.detached = true;
    }
    r = libusb_claim_interface(adaptor.handle, INTERFACE);
    if (r != 0) refuse(adaptor, std::string("cannot claim it: ") + libusb_strerror(r));
    adaptor.claimed = true;
    drain_in(adaptor);  // an answer an earlier run left must not answer the card type
    const std::uint8_t type_command[2] = {0xAA, 0x40};
    std::uint8_t type[2] = {};
    if (transact(adaptor, type_command, 2, type, 2, true) != TRANSFER_OK || type[0] != 0x55)
        refuse(adaptor, "does not answer");
    std::string note;
    if (type[1] == TYPE_NONE) {
        const std::string what = label(adaptor);
        release_adaptor(adaptor);
        backend_no_card(what);
    }
    if (type[1] == TYPE_PS2) {
        if (!answers_as_ps1_card(adaptor)) refuse(adaptor, "a PlayStation 2 card: QOR reads PlayStation cards");
        note = "; a clone adaptor (it calls every card a PS2 card), the card answers as a PlayStation card";
    } else if (type[1] != TYPE_PS1) {
        refuse(adaptor, "answers an unknown card type " + std::to_string(type[1]));
    }
    std::uint8_t id_command[10] = {MC_ACCESS, 0x53};
    std::uint8_t id[HEAD + 10] = {};
    const bool official = pass_through(adaptor, id_command, sizeof id_command, id, true) == TRANSFER_OK &&
                          std::memcmp(id + HEAD + 2, OFFICIAL_ID, sizeof OFFICIAL_ID) == 0;
    run_register_deferred(release, &adaptor);  // libusb is never called from a signal handler
    pause_setup();
    std::fprintf(stderr,
                 "qor: %s: PS3 memory card adaptor; the card %s Get ID as an official card does%s; WAIT and ACK "
                 "do not apply (the adaptor clocks the card)\n",
                 label(adaptor).c_str(), official ? "answers" : "does not answer", note.c_str());
}

AttemptResult unanswered(Transfer t) { return t == TRANSFER_REFUSED ? ATTEMPT_BAD_SECTOR : ATTEMPT_NO_ANSWER; }

// FLAG in an answer to this very command: whether it says that the write
// reported good just before failed (the frame transfer writes that frame
// again).
bool last_write_lost(Adaptor& adaptor, const std::uint8_t* answer) {
    const bool lost = adaptor.written && (answer[HEAD + 1] & FLAG_WRITE_ERROR) != 0;
    adaptor.written = false;
    return lost;
}

Attempt read(void* state, FrameAddress address, std::uint8_t* frame) {
    Adaptor& adaptor = *static_cast<Adaptor*>(state);
    std::uint8_t command[READ_BYTES];
    read_command(address, command);
    std::uint8_t answer[HEAD + READ_BYTES];
    const Transfer t = pass_through(adaptor, command, READ_BYTES, answer);
    if (t != TRANSFER_OK) return unanswered(t);
    const AttemptResult result = check_answer_of_read(adaptor, address, answer, frame);
    if (result == ATTEMPT_NO_ANSWER || result == ATTEMPT_NO_CARD) return result;
    return {result, last_write_lost(adaptor, answer)};
}

Attempt write(void* state, FrameAddress address, const std::uint8_t* frame) {
    Adaptor& adaptor = *static_cast<Adaptor*>(state);
    std::uint8_t command[WRITE_BYTES] = {MC_ACCESS, MC_WRITE};
    command[4] = static_cast<std::uint8_t>(address >> 8);
    command[5] = static_cast<std::uint8_t>(address & 0xFF);
    std::memcpy(command + 6, frame, FRAME_BYTES);
    command[6 + FRAME_BYTES] = transfer_checksum(address, frame);
    std::uint8_t answer[HEAD + WRITE_BYTES];
    card_may_store();
    const Transfer t = pass_through(adaptor, command, WRITE_BYTES, answer);
    if (t != TRANSFER_OK) return unanswered(t);
    if (no_card_answered(answer + HEAD + 2, WRITE_BYTES - 2)) return ATTEMPT_NO_CARD;  // taken out of the adaptor
    // The card echoes the address one byte late: a late answer to another
    // command shows here.
    if (answer[HEAD + 5] != command[4] || answer[HEAD + 6] != command[5]) {
        drain_in(adaptor);
        return ATTEMPT_NO_ANSWER;
    }
    const bool lost = last_write_lost(adaptor, answer);
    const AttemptResult end = check_write_end(answer[HEAD + WRITE_BYTES - 1]);
    adaptor.written = end == ATTEMPT_GOOD;
    return {end, lost};
}

// Any card command, passed through as it is.
bool command(void* state, const std::uint8_t* bytes, std::uint8_t* answers, std::size_t size) {
    Adaptor& adaptor = *static_cast<Adaptor*>(state);
    std::uint8_t answer[HEAD + READ_BYTES];
    if (size > READ_BYTES || pass_through(adaptor, bytes, size, answer) != TRANSFER_OK) return false;
    std::memcpy(answers, answer + HEAD, size);
    return true;
}

Adaptor adaptor;

}  // namespace

const Backend BACKEND_PS3 = {"ps3",  "the PS3 USB memory card adaptor (ps3 or ps3:BUS.DEVICE)",
                             false,  &adaptor,
                             start,  read,
                             write,  pause_after_frame,
                             command};
