// Host files with the C++ standard library alone, for a system such as
// MS-DOS where a file cannot be renamed over another. An output is written
// under a temporary name that is a valid 8.3 name, the target's stem with
// the extension TMP (MC_ALL.DAT is built as MC_ALL.TMP), beside the target.
// At the commit the target is removed and the temporary file renamed to it.
//
// The window: between that removal and the rename, a crash leaves the new
// content only in the temporary file (Ctrl-C waits until the rename is
// done). The next run that opens the target
// then names the temporary file in its error, and the next output to that
// target first puts the temporary file in place, so it is never
// overwritten. Outside that window the target is either the old file or
// the new one.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/run.h"
#include "host/files.h"
#include "host/memory_io.h"

namespace {

constexpr std::size_t STEM_CHARS = 8;
constexpr const char* TEMPORARY_EXTENSION = ".TMP";

std::FILE* output_file = nullptr;
bool output_failed = false;
std::string output_target;
std::string temporary_name;
// Read by a signal handler: the name as a plain array.
char temporary_path[512] = "";

volatile std::sig_atomic_t interrupt_deferred = 0;

void defer_interrupt(int) { interrupt_deferred = 1; }

std::FILE* input_file = nullptr;
std::string last_error;

bool failed(const std::string& why) {
    last_error = why;
    return false;
}

bool failed_errno() { return failed(errno != 0 ? std::strerror(errno) : "cannot be done"); }

bool exists(const std::string& name) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// MC_ALL.DAT -> MC_ALL.TMP, in the target's directory.
std::string temporary_for(const std::string& target) {
    const std::size_t slash = target.find_last_of("/\\:");
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::string stem = target.substr(base);
    stem = stem.substr(0, std::min(stem.find('.'), STEM_CHARS));
    if (stem.empty()) stem = "QOR";
    return target.substr(0, base) + stem + TEMPORARY_EXTENSION;
}

}  // namespace

void output_abandon() {
    if (output_file != nullptr) {
        std::fclose(output_file);
        output_file = nullptr;
    }
    if (temporary_path[0] != '\0') {
        std::remove(temporary_path);
        temporary_path[0] = '\0';
    }
}

bool output_begin(const char* target) {
    if (memory_io.out != nullptr) return true;
    output_target = target;
    output_failed = false;
    temporary_name = temporary_for(output_target);
    if (temporary_name == output_target) return failed("cannot be built beside itself");
    // A crash inside the last run's window left the new file only here.
    if (!exists(output_target) && exists(temporary_name) &&
        std::rename(temporary_name.c_str(), output_target.c_str()) != 0) {
        return failed_errno();
    }
    if (exists(output_target)) {
        std::FILE* probe = std::fopen(target, "r+b");  // no truncation: only a test
        if (probe == nullptr) return failed_errno();
        std::fclose(probe);
    }
    if (temporary_name.size() >= sizeof temporary_path) return failed("name too long");
    static const bool released =
        (run_register([](void*) { output_abandon(); }, nullptr), true);  // at every end of the run
    (void)released;
    // The name first: a Ctrl-C right after the file appears must find it.
    std::memcpy(temporary_path, temporary_name.c_str(), temporary_name.size() + 1);
    output_file = std::fopen(temporary_name.c_str(), "wb");
    if (output_file == nullptr) {
        temporary_path[0] = '\0';
        return failed_errno();
    }
    return true;
}

void output_write(const std::uint8_t* data, std::size_t size) {
    if (memory_io.out != nullptr) {
        memory_io.out->insert(memory_io.out->end(), data, data + size);
        return;
    }
    if (std::fwrite(data, 1, size, output_file) != size) {
        failed_errno();
        output_failed = true;
    }
}

bool output_commit() {
    if (memory_io.out != nullptr) return true;
    // Ctrl-C waits until the file is in place: the handler would otherwise
    // remove the temporary file after the target is gone.
    interrupt_deferred = 0;
    void (*const interrupt_handler)(int) = std::signal(SIGINT, defer_interrupt);
    bool ok = !output_failed;
    if (std::fflush(output_file) != 0 && ok) ok = failed_errno();
    if (std::fclose(output_file) != 0 && ok) ok = failed_errno();
    output_file = nullptr;
    if (ok && exists(output_target)) {
        // Only a file this run could write is removed, never what took its name since.
        std::FILE* probe = std::fopen(output_target.c_str(), "r+b");
        if (probe == nullptr) {
            ok = failed_errno();
        } else {
            std::fclose(probe);
            if (std::remove(output_target.c_str()) != 0) ok = failed_errno();
        }
    }
    if (ok) temporary_path[0] = '\0';  // from here on it is the only copy
    if (ok && std::rename(temporary_name.c_str(), output_target.c_str()) != 0) ok = failed_errno();
    if (!ok) output_abandon();
    if (interrupt_handler != SIG_ERR) std::signal(SIGINT, interrupt_handler);
    if (interrupt_deferred != 0) std::raise(SIGINT);
    return ok;
}

bool input_open(const char* name) {
    if (memory_io.in != nullptr) {
        memory_io.at = 0;
        return true;
    }
    input_file = std::fopen(name, "rb");
    if (input_file == nullptr) {
        failed_errno();
        const std::string left = temporary_for(name);
        if (exists(left)) {
            last_error += "; " + left + " holds the new file of a run that ended while replacing it";
        }
        return false;
    }
    // A directory opens on some systems; it cannot be read.
    if (std::fgetc(input_file) == EOF && std::ferror(input_file) != 0) {
        failed_errno();
        input_close();
        return false;
    }
    std::rewind(input_file);
    return true;
}

long long input_size() {
    if (memory_io.in != nullptr) return static_cast<long long>(memory_io.in->size());
    const long here = std::ftell(input_file);
    std::fseek(input_file, 0, SEEK_END);
    const long size = std::ftell(input_file);
    std::fseek(input_file, here, SEEK_SET);
    return size < 0 ? 0 : size;
}

std::size_t input_read(std::uint8_t* into, std::size_t size) {
    if (memory_io.in != nullptr) return memory_read(into, size);
    return std::fread(into, 1, size, input_file);
}

void input_rewind() {
    if (memory_io.in != nullptr) {
        memory_io.at = 0;
        return;
    }
    std::rewind(input_file);
}

void input_close() {
    if (memory_io.in != nullptr) return;
    if (input_file != nullptr) std::fclose(input_file);
    input_file = nullptr;
}

// One program runs at a time here: there is no other run to hold a card.
bool output_begin_card(const char* target) { return output_begin(target); }

std::vector<std::string> host_directory_names(const char* path) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

bool host_lock_shared(const char* /*path*/, bool /*wait*/) { return true; }

bool host_rename(const char* from, const char* to) {
    std::remove(to);  // the C library's rename need not replace a file
    return std::rename(from, to) == 0 || failed_errno();
}

bool host_remove(const char* path) { return std::remove(path) == 0 || failed_errno(); }

bool host_append(const char* path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path, "ab");
    if (f == nullptr) return failed_errno();
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

std::string host_absolute(const char* path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? std::string(path) : absolute.string();
}

bool host_make_directories(const char* path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (std::filesystem::is_directory(path)) return true;
    return failed(error ? error.message() : "exists and is no directory");
}

const char* host_file_error() { return last_error.c_str(); }

void output_to_memory(std::vector<std::uint8_t>* into) { memory_io.out = into; }

void input_from_memory(const std::vector<std::uint8_t>* from) {
    memory_io.in = from;
    memory_io.at = 0;
}
