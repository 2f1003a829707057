// The tandrel command: makes ./workspace/, then becomes the kit with the detector as its tool, so that the program's
// streams, signals and exit status are the command's own.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int USAGE_STATUS = 2;
constexpr char WORKSPACE[] = "./workspace/";
constexpr char USAGE[] = "usage: tandrel [tool options] -- PROGRAM [ARGS...]";
constexpr char HELP[] = R"(
Runs PROGRAM, a 32-bit x86 Linux program, and reports its data races. Build it with -m32 -g
to get files and lines, and with -O0 to have the most accesses watched.

Results go to ./workspace/, which is created when missing:
  races.log    one block per race, appended as it is found
  RESULT.log   one summary per run, appended at its end
  mapOut.log   steers the sampling of the next run; remove it for a full check

Options:
  -h, --help                print this help
  -Workspace-Directory DIR  accepted, but has no effect

The exit status is the program's own, or 70 when the detector stops at one of its limits.
)";

// Leaves through exit, so callers can rely on nothing after it being run.
[[noreturn]] void fail(int status, const std::string& message)
{
    fprintf(stderr, "tandrel: %s\n", message.c_str());
    exit(status);
}

bool isHelpSwitch(std::string_view word) { return word == "-h" || word == "-help" || word == "--help"; }

// A directory left by an earlier run is fine: mkdir then fails with EEXIST, and the access call
// decides whether it can be used.
void makeWorkspace()
{
    // The path's final slash makes access fail for a file of that name.
    if ((mkdir(WORKSPACE, ACCESSPERMS) != 0 && errno != EEXIST) || access(WORKSPACE, W_OK | X_OK) != 0) {
        // Saved first, because building the message allocates memory and could change errno.
        std::string reason = strerror(errno);
        fail(EXIT_FAILURE, std::string("cannot keep the results in ") + WORKSPACE + ": " + reason +
                               "; make it a writable directory, or run from another directory");
    }
}

// The directory that holds bin/ and lib/, however the command was called.
fs::path installation()
{
    std::error_code error;
    // The link gives the real file behind a symbolic link, so a linked command still finds its kit
    // while a copied one looks beside the copy. For /opt/t/bin/tandrel the result is /opt/t.
    fs::path command = fs::read_symlink("/proc/self/exe", error);
    if (error)
        fail(EXIT_FAILURE, "cannot read /proc/self/exe to find the kit: " + error.message() + "; mount /proc");
    return command.parent_path().parent_path();
}

[[noreturn]] void becomeKit(const std::vector<const char*>& arguments)
{
    fs::path root = installation();
    // These strings must live until execv, since words holds only pointers into them.
    std::string kit = root / "bin/kit", tool = root / "lib/Tandrel.so";
    std::vector<const char*> words = {kit.c_str(), "-t", tool.c_str()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // execv finds the end of the argument list by this null pointer.
    words.push_back(nullptr);
    execv(kit.c_str(), const_cast<char* const*>(words.data()));
    // Reached only when execv has failed, as success replaces the process.
    std::string reason = strerror(errno);
    fail(EXIT_FAILURE, "cannot run " + kit + ": " + reason + "; link to build/bin/tandrel instead of copying it");
}

}  // namespace

int main(int argc, char* argv[])
{
    std::vector<const char*> arguments(argv + 1, argv + argc);
    // The string_view makes this compare text; two plain char pointers would compare addresses.
    auto separator = std::find(arguments.begin(), arguments.end(), std::string_view("--"));
    // Only words before the first -- count, so "tandrel -- ls --help" passes the switch on to ls.
    // Without a separator, all words are searched.
    if (std::any_of(arguments.begin(), separator, isHelpSwitch)) {
        printf("%s\n%s", USAGE, HELP);
        return EXIT_SUCCESS;
    }
    if (separator == arguments.end() || separator + 1 == arguments.end())
        fail(USAGE_STATUS, std::string("no program given after --; ") + USAGE);

    makeWorkspace();
    // The separator stays in the list, so the kit receives -t, the tool, the tool options, -- and
    // then the program.
    becomeKit(arguments);
}
