// child_posix.cpp -- the child process on POSIX systems: posix_spawn with
// the two output files opened in its place.  A build for another CPU, whose
// programs run under an emulator, names it in JEX_CHILD_EMULATOR (words
// separated by spaces): the child runs under it too.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <sstream>

#include "child.h"

// Starts a program with its two output streams sent to files, blocks until it ends, and folds a
// failed start, a signal or a normal exit into one number.
extern char **environ;

namespace host {

std::string SelfPath() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no terminating NUL, so the string is built from the length it returned; an
    // error or an empty link gives an empty path.
    if (n <= 0) return "";
    return std::string(path, static_cast<std::size_t>(n));
}

long RunChild(const std::string &program, const std::vector<std::string> &args,
              const std::string &out, const std::string &err) {
    std::vector<std::string> words;
    std::istringstream emulator{JEX_CHILD_EMULATOR};
    for (std::string word; emulator >> word;) words.push_back(word);
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1000;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1000;
    if (!WIFEXITED(status)) return -1001;
    return WEXITSTATUS(status);
}

}  // namespace host
