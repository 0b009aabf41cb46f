// The PS3 adaptor's back end on the real libusb: umockdev describes a
// 054c:02ea device in a testbed (its sysfs attributes and descriptors) and
// this program answers the device node's ioctls live, as the kernel's usbfs
// would: the capabilities, no driver, claiming and releasing interface 0,
// and each bulk transfer as one SUBMITURB reaped by REAPURBNDELAY. Behind
// the bulk endpoints stands a small model of the adaptor and a formatted
// card (card type, pass-through of read, write and Get ID), written here
// from the adaptor's protocol alone. The built qor runs under umockdev's
// preload: it lists the card and backs it up whole, and the backup must be
// the model's card. Usage: qor_ps3_umockdev QOR (status 0: passed, 77:
// umockdev cannot run here).
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* DEVNODE = "/dev/bus/usb/001/005";

// A formatted card: "MC" header, fifteen free directory frames.
Bytes card(131072, 0);
Bytes pending;              // the adaptor's answer the IN transfers hand out
std::deque<gulong> reaped;  // completed URBs, by their address in the client
std::uint8_t flag = 0x08;

void format_card() {
    card[0] = 'M';
    card[1] = 'C';
    card[127] = 0x0E;
    for (int b = 1; b < 16; ++b) {
        std::uint8_t* f = card.data() + b * 128;
        f[0] = 0xA0;
        f[8] = 0xFF;
        f[9] = 0xFF;
        f[127] = 0xA0;
    }
}

// The card's answers to one command, byte for byte.
Bytes card_answers(const std::uint8_t* in, std::size_t n) {
    Bytes out(n, 0xFF);
    if (n < 2 || in[0] != 0x81) return out;
    out[1] = flag;
    if (in[1] == 'S' && n >= 10) {
        const std::uint8_t id[8] = {0x5A, 0x5D, 0x5C, 0x5D, 0x04, 0x00, 0x00, 0x80};
        std::memcpy(out.data() + 2, id, 8);
        return out;
    }
    if (n < 10 || (in[1] != 'R' && in[1] != 'W')) return out;
    out[2] = 0x5A;
    out[3] = 0x5D;
    out[4] = 0x00;
    out[5] = in[4];
    const unsigned address = static_cast<unsigned>(in[4] << 8 | in[5]);
    if (in[1] == 'R' && n >= 140) {
        out[6] = 0x5C;
        out[7] = 0x5D;
        out[8] = in[4];
        out[9] = in[5];
        std::uint8_t sum = in[4] ^ in[5];
        for (int i = 0; i < 128; ++i) {
            out[10 + static_cast<std::size_t>(i)] = card[address * 128 + static_cast<unsigned>(i)];
            sum ^= out[10 + static_cast<std::size_t>(i)];
        }
        out[138] = sum;
        out[139] = 0x47;
    } else if (in[1] == 'W' && n >= 138) {
        std::uint8_t sum = in[4] ^ in[5];
        for (int i = 0; i < 128; ++i) {
            out[6 + static_cast<std::size_t>(i)] = in[5 + static_cast<std::size_t>(i)];
            sum ^= in[6 + static_cast<std::size_t>(i)];
        }
        out[134] = in[133];
        out[135] = 0x5C;
        out[136] = 0x5D;
        const bool good = sum == in[134] && address < 1024;
        if (good) std::memcpy(card.data() + address * 128, in + 6, 128);
        out[137] = good ? 0x47 : 0x4E;
        if (good) flag = 0x00;
    }
    return out;
}

// The adaptor: "AA 40" and "AA 42 nL nH ..." in, its answer queued.
void adaptor_takes(const std::uint8_t* data, std::size_t n) {
    pending.clear();
    if (n >= 2 && data[0] == 0xAA && data[1] == 0x40) pending = {0x55, 0x01};
    if (n >= 4 && data[0] == 0xAA && data[1] == 0x42) {
        const std::size_t length = data[2] | static_cast<std::size_t>(data[3]) << 8;
        pending = {0x55, 0x5A, data[2], data[3]};
        const Bytes answers = card_answers(data + 4, std::min(length, n - 4));
        pending.insert(pending.end(), answers.begin(), answers.end());
    }
}

// The URBs submitted and not yet reaped, as the client's memory holds them.
std::deque<UMockdevIoctlData*> submitted;

gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    if (request == USBDEVFS_GET_CAPABILITIES) {
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, 4, &error);
        if (caps != nullptr) {
            std::memset(caps->data, 0, 4);
            g_object_unref(caps);
        }
    } else if (request == USBDEVFS_GETDRIVER) {
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return TRUE;
    } else if (request == USBDEVFS_SUBMITURB) {
        UMockdevIoctlData* urb_data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
        if (urb_data == nullptr) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urb_data->data);
        UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(urb_data, offsetof(usbdevfs_urb, buffer),
                                                                static_cast<gsize>(urb->buffer_length), &error);
        if (buffer == nullptr) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        if ((urb->endpoint & 0x80) == 0) {
            adaptor_takes(buffer->data, static_cast<std::size_t>(urb->buffer_length));
            urb->actual_length = urb->buffer_length;
        } else {
            const std::size_t n =
                std::min(std::min<std::size_t>(pending.size(), 64), static_cast<std::size_t>(urb->buffer_length));
            std::memcpy(buffer->data, pending.data(), n);
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(n));
            urb->actual_length = static_cast<int>(n);
        }
        urb->status = 0;
        submitted.push_back(urb_data);
    } else if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
        if (submitted.empty()) {
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return TRUE;
        }
        UMockdevIoctlData* urb_data = submitted.front();
        submitted.pop_front();
        UMockdevIoctlData* where = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
        if (where == nullptr || !umockdev_ioctl_data_set_ptr(where, 0, urb_data)) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
    } else if (request == USBDEVFS_DISCARDURB) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return TRUE;
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
}

std::string hex(const Bytes& bytes) {
    std::string out;
    char two[3];
    for (const std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// The device and its one configuration: interface 0, vendor class, bulk OUT
// 0x02 and IN 0x81 of 64 bytes, an interrupt IN 0x83.
const Bytes DESCRIPTORS = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x40, 0x4c, 0x05, 0xea, 0x02, 0x00, 0x01, 0x00,
                           0x00, 0x00, 0x01, 0x09, 0x02, 0x27, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09, 0x04, 0x00,
                           0x00, 0x03, 0xff, 0x00, 0x00, 0x00, 0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00, 0x07, 0x05,
                           0x81, 0x02, 0x40, 0x00, 0x00, 0x07, 0x05, 0x83, 0x03, 0x08, 0x00, 0x0a};

// Runs qor with `args` under the preload, answering ioctls until it ends.
int run_qor(const char* qor, const std::string& dir, const std::vector<const char*>& args, std::string* err) {
    int errors[2];
    if (pipe(errors) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(errors[1], 2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(errors[0]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
        setenv("QOR_LINK", "ps3", 1);
        std::vector<char*> argv{const_cast<char*>(qor)};
        for (const char* a : args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        execv(qor, argv.data());
        _exit(127);
    }
    close(errors[1]);
    fcntl(errors[0], F_SETFL, O_NONBLOCK);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        g_main_context_iteration(nullptr, FALSE);
        char buffer[512];
        const ssize_t n = read(errors[0], buffer, sizeof buffer);
        if (n > 0) err->append(buffer, static_cast<std::size_t>(n));
        usleep(50);
    }
    char buffer[512];
    for (ssize_t n; (n = read(errors[0], buffer, sizeof buffer)) > 0;) err->append(buffer, static_cast<std::size_t>(n));
    close(errors[0]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    format_card();
    UMockdevTestbed* testbed = umockdev_testbed_new();
    const std::string description =
        "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\n"
        "N: bus/usb/001/005\n"
        "E: SUBSYSTEM=usb\n"
        "E: DEVTYPE=usb_device\n"
        "E: DEVNAME=/dev/bus/usb/001/005\n"
        "E: BUSNUM=001\n"
        "E: DEVNUM=005\n"
        "E: PRODUCT=54c/2ea/100\n"
        "A: busnum=1\n"
        "A: devnum=5\n"
        "A: idVendor=054c\n"
        "A: idProduct=02ea\n"
        "A: speed=12\n"
        "A: bConfigurationValue=1\n"
        "A: bNumConfigurations=1\n"
        "H: descriptors=" +
        hex(DESCRIPTORS) + "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, description.c_str(), &error)) {
        std::fprintf(stderr, "umockdev: %s\n", error->message);
        return 77;
    }
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(on_ioctl), nullptr);
    if (!umockdev_testbed_attach_ioctl(testbed, DEVNODE, handler, &error)) {
        std::fprintf(stderr, "umockdev: %s\n", error->message);
        return 77;
    }
    char dir_template[] = "/tmp/qor-umockdev-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return 1;
    const std::string dir = dir_template;
    std::string err;
    int status = run_qor(argv[1], dir, {"list", "--flame", "0"}, &err);
    if (status != 0 ||
        err.find("PS3 memory card adaptor; the card answers Get ID as an official card does") == std::string::npos) {
        std::fprintf(stderr, "qor list: status %d\n%s", status, err.c_str());
        rmdir(dir.c_str());
        return 1;
    }
    err.clear();
    status = run_qor(argv[1], dir, {"backup", "card.mcr", "--flame", "0"}, &err);
    FILE* backup = std::fopen((dir + "/card.mcr").c_str(), "rb");
    Bytes got(131072);
    const std::size_t n = backup != nullptr ? std::fread(got.data(), 1, got.size(), backup) : 0;
    if (backup != nullptr) std::fclose(backup);
    std::remove((dir + "/card.mcr").c_str());
    rmdir(dir.c_str());
    if (status != 0 || n != got.size() || got != card) {
        std::fprintf(stderr, "qor backup: status %d, %zu bytes, %s\n%s", status, n, got == card ? "same" : "other",
                     err.c_str());
        return 1;
    }
    std::printf("the real libusb listed and read the described adaptor's card whole\n");
    return 0;
}
