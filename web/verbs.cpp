// One verb in a process of its own: posix_spawn, three pipes read until
// they close, and the exit status.
#include "web/verbs.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/shared.h"
#include "host/process.h"

namespace {

// The descriptor a verb feeds its progress to (QOR_PROGRESS_FD).
constexpr int PROGRESS_FD = 3;
constexpr std::size_t READ_CHUNK = 4096;

// A value of -1 means no descriptor is held, which lets close_pipes run on a set that was only
// partly made.
struct Pipe {
    int read = -1;
    int write = -1;
};

bool make_pipe(Pipe* p) {
    int fds[2];
    // Close-on-exec keeps the original pipe ends out of the verb, which gets only the copies made
    // for it by dup2.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    p->read = fds[0];
    p->write = fds[1];
    return true;
}

void close_fd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

void close_pipes(Pipe* a, Pipe* b, Pipe* c) {
    for (Pipe* p : {a, b, c}) {
        close_fd(&p->read);
        close_fd(&p->write);
    }
}

// "DONE TOTAL PHASE" lines, the last whole one counting.
void take_progress(std::string* pending, VerbProgress* progress) {
    const std::size_t end = pending->rfind('\n');
    if (end == std::string::npos) return;
    const std::size_t before = end == 0 ? std::string::npos : pending->rfind('\n', end - 1);
    const std::size_t start = before == std::string::npos ? 0 : before + 1;
    const std::string line = pending->substr(start, end - start);
    unsigned done = 0;
    unsigned total = 0;
    int phase_at = 0;
    if (std::sscanf(line.c_str(), "%u %u %n", &done, &total, &phase_at) == 2) {
        const std::lock_guard<std::mutex> hold(progress->lock);
        progress->done = done;
        progress->total = total;
        progress->phase = line.substr(static_cast<std::size_t>(phase_at));
    }
    pending->erase(0, end + 1);
}

// The environment the verb gets: this process's, with the progress feed.
std::vector<std::string> verb_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // The 16 is the length of the name with its equals sign. An inherited entry is dropped so
        // that the verb finds just the one added below.
        if (std::strncmp(*e, "QOR_PROGRESS_FD=", 16) != 0) env.emplace_back(*e);
    }
    env.push_back("QOR_PROGRESS_FD=" + std::to_string(PROGRESS_FD));
    return env;
}

}  // namespace

namespace {

// The verb started with its three pipes as standard output, standard error
// and the progress feed, and standard input closed; its process, or 0
// with *error.
pid_t spawn_verb(const std::string& program, const std::vector<std::string>& args, Pipe* out, Pipe* err, Pipe* feed,
                 VerbProgress* progress, std::string* error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out->write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err->write, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, feed->write, PROGRESS_FD);
    // The server holds its signals for one thread; the verb takes them as
    // a verb at a terminal does.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv = process_c_list(argv_text);
    std::vector<std::string> env_text = verb_environment();
    std::vector<char*> env = process_c_list(env_text);

    pid_t pid = 0;
    int spawned = 0;
    {
        const std::lock_guard<std::mutex> hold(progress->lock);
        spawned = progress->stopping
                      ? ECANCELED
                      : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), env.data());
        if (spawned == 0) progress->child = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close_fd(&out->write);
    close_fd(&err->write);
    close_fd(&feed->write);
    if (spawned == 0) return pid;
    *error = spawned == ECANCELED ? "the server is ending" : program + ": " + std::strerror(spawned);
    return 0;
}

// The verb's output, error and progress, each read until it closes.
void read_until_closed(Pipe* out, Pipe* err, Pipe* feed, VerbResult* result, VerbProgress* progress) {
    std::string pending;
    pollfd fds[3] = {{out->read, POLLIN, 0}, {err->read, POLLIN, 0}, {feed->read, POLLIN, 0}};
    std::string* into[3] = {&result->out, &result->err, &pending};
    unsigned open = 3;
    while (open > 0) {
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (unsigned i = 0; i < 3; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[READ_CHUNK];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                into[i]->append(chunk, static_cast<std::size_t>(n));
                if (i == 2) take_progress(&pending, progress);
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& f : fds) close_fd(&f.fd);
    out->read = err->read = feed->read = -1;
}

}  // namespace

bool run_verb(const std::string& program, const std::vector<std::string>& args, VerbProgress* progress,
              VerbResult* result, std::string* error) {
    *result = VerbResult{};
    Pipe out;
    Pipe err;
    Pipe feed;
    if (!make_pipe(&out) || !make_pipe(&err) || !make_pipe(&feed)) {
        *error = std::string("no pipe for the verb: ") + std::strerror(errno);
        close_pipes(&out, &err, &feed);
        return false;
    }
    const pid_t pid = spawn_verb(program, args, &out, &err, &feed, progress, error);
    if (pid == 0) {
        close_pipes(&out, &err, &feed);
        return false;
    }
    read_until_closed(&out, &err, &feed, result, progress);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        const std::lock_guard<std::mutex> hold(progress->lock);
        progress->child = 0;
    }
    result->status = WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_SIGNAL_BASE + WTERMSIG(status);
    return true;
}

// Returns without waiting; run_verb still collects the output and the status. As stopping stays
// set, later run_verb calls on this progress are refused.
void stop_verb(VerbProgress* progress) {
    const std::lock_guard<std::mutex> hold(progress->lock);
    progress->stopping = true;
    // A child of 0 means none is running, and kill with 0 would signal the server's own process
    // group.
    if (progress->child > 0) kill(progress->child, SIGTERM);
}
