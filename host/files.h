// Host files: the one output a command builds and the one input it reads
// (`transfer_file`). An output to a regular file is built under a temporary
// name beside its target and put in place only when complete, so a run that
// ends early leaves the target as it was. A target that exists and is no
// regular file (a device, a FIFO) is written through instead, as "wb" would.
// The build links one binding: host/files_posix.cpp or host/files_portable.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Output. False where the target cannot be written: an existing target that
// cannot be opened for writing (a directory, say), or a directory in which
// no file can be created. Nothing is changed then.
bool output_begin(const char* target);
// The same for a card image: while a qor run holds the card lock of an
// existing target this fails ("in use by a qor run"), and otherwise it
// holds that lock itself until the output is committed or dropped, so that
// no run starts on the old image in between.
bool output_begin_card(const char* target);
void output_write(const std::uint8_t* data, std::size_t size);
// Puts the finished file in place; false if anything written failed, and
// the target is then left as it was.
bool output_commit();
// Drops an unfinished output: nothing of it stays. Safe in a signal handler.
void output_abandon();

// Input. False where the file cannot be opened for reading or is no file.
bool input_open(const char* name);
long long input_size();
// Reads up to `size` bytes; gives the number read.
std::size_t input_read(std::uint8_t* into, std::size_t size);
void input_rewind();
void input_close();

// For the command line: the output goes into *into instead of a file (its
// begin and commit always succeed), and the input comes from *from, until
// each is set back to null.
void output_to_memory(std::vector<std::uint8_t>* into);
void input_from_memory(const std::vector<std::uint8_t>* from);

// Makes the directory `path` and those above it that are missing; true
// where it exists as a directory afterwards.
bool host_make_directories(const char* path);

// For the library of backups and journals: the names in a directory
// (none where it cannot be read), a rename and a removal of a file, bytes
// appended to a file (made where missing), and a path made absolute.
std::vector<std::string> host_directory_names(const char* path);
bool host_rename(const char* from, const char* to);
bool host_remove(const char* path);
bool host_append(const char* path, const std::uint8_t* data, std::size_t size);
std::string host_absolute(const char* path);

// A reader's share of the card lock a qor run holds on its card image for
// the whole run: taken on `path` and held to the process's end, so that
// no run writes the image while it is read; false where a run holds it
// (with `wait`, waits until the run ends). A file that cannot be opened
// is no card a run holds. Without the system's locks (the portable host),
// always true.
bool host_lock_shared(const char* path, bool wait);

// The system's reason for the last step above that failed, as a person
// should read it ("No such file or directory").
const char* host_file_error();
