// Start-up: the tool's registrations and PIN_StartProgram. Until the engine runs programs from
// its code cache, the program runs natively in a child process: the kit reports its images as
// read from their files, waits for it and ends the run with its exit status.
#include "kit/startup.h"
#include "kit/diagnostics.h"
#include "kit/program_files.h"
#include "kit/program_model.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Collects the tool's callbacks and carries one run from start to exit. setProgram must have
// supplied a path before PIN_StartProgram, which finds the images, adds each to the program model
// and shows it to the image callbacks. It then runs the program in a child, hands the exit status
// to the fini callbacks and exits with it. The client lock is held around both rounds of callbacks
// but not while the child runs.
template <typename Callback>
struct Registration {
    Callback callback;
    void* value;   // given back to the callback
};

std::vector<Registration<IMAGECALLBACK>> image_callbacks;
std::vector<Registration<TRACE_INSTRUMENT_CALLBACK>> trace_callbacks;
std::vector<Registration<THREAD_START_CALLBACK>> thread_start_callbacks;
std::vector<Registration<FINI_CALLBACK>> fini_callbacks;

// Set once by PIN_StartProgram; from then on both a registration and a second start are misuses.
bool program_started = false;
std::string program_path;
// Becomes the child's whole argv, so the first element is what the program sees as its own name.
std::vector<std::string> program_arguments;

template <typename Callback>
void add(std::vector<Registration<Callback>>* list, Callback callback, void* value, const char* call)
{
    KIT_REQUIRE(callback, call, "a callback function");
    KIT_REQUIRE(!program_started, call, "to be called before PIN_StartProgram");
    list->push_back(Registration<Callback>{callback, value});
}

// Runs the program in a child process; returns its exit status, or 128 + the signal that ended it.
int runNatively()
{
    // Puts what the tool has printed so far ahead of the program's output.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        kit::fatal("cannot start " + program_path + ": fork failed: " + std::strerror(errno) +
                   "; the system is out of processes or memory");
    if (child == 0) {
        // The pointers lead into program_arguments, which stays unchanged until execv. execv needs
        // the null at the end to find the length.
        std::vector<char*> argv;
        for (std::string& argument : program_arguments)
            argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        // Returns only on failure, so the lines below it are the error path.
        execv(program_path.c_str(), argv.data());
        kit::warn("cannot execute " + program_path + ": " + std::strerror(errno));
        // _exit skips the exit handlers and static destructors inherited from the parent. 127 is
        // the shell's status for a command that cannot be found.
        _exit(127);
    }
    int status = 0;
    // A signal handled by this process can interrupt the wait; the child is still there, so the
    // wait is repeated.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            kit::fatal("lost the program " + program_path + ": waitpid failed: " + std::strerror(errno));
    // Without further options waitpid reports only children that have ended, so one that did not
    // exit was killed by a signal: signal 11 gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}

namespace kit {
void setProgram(const std::string& path, const std::vector<std::string>& arguments)
{
    program_path = path;
    program_arguments = arguments;
}
}

void IMG_AddInstrumentFunction(IMAGECALLBACK callback, void* value)
{
    add(&image_callbacks, callback, value, "IMG_AddInstrumentFunction");
}

void TRACE_AddInstrumentFunction(TRACE_INSTRUMENT_CALLBACK callback, void* value)
{
    add(&trace_callbacks, callback, value, "TRACE_AddInstrumentFunction");
}

void PIN_AddThreadStartFunction(THREAD_START_CALLBACK callback, void* value)
{
    add(&thread_start_callbacks, callback, value, "PIN_AddThreadStartFunction");
}

void PIN_AddFiniFunction(FINI_CALLBACK callback, void* value)
{
    add(&fini_callbacks, callback, value, "PIN_AddFiniFunction");
}

// Does not return: each path ends the process.
void PIN_StartProgram()
{
    KIT_REQUIRE(!program_path.empty(), "PIN_StartProgram", "a program: run the tool with the kit launcher");
    KIT_REQUIRE(!program_started, "PIN_StartProgram", "to be called once");
    // Set before callbacks run, so that none of them can add to a list while it is being walked.
    program_started = true;

    std::vector<kit::ImageFile> files;
    std::string problem;
    if (!kit::findProgramImages(program_path, &files, &problem))
        kit::fatal("cannot run the program: " + problem);
    {
        kit::ClientLockScope lock;
        // The executable comes first, then its interpreter if it has one, then the libraries. An
        // unreadable image ends the run even if callbacks have already seen earlier ones.
        for (const kit::ImageFile& file : files) {
            IMG img = kit::addImage(file.path, file.bias, &problem);
            if (!IMG_Valid(img))
                kit::fatal("cannot read the program's image: " + problem);
            for (const auto& registration : image_callbacks)
                registration.callback(img, registration.value);
        }
    }

    int exit_code = runNatively();
    {
        kit::ClientLockScope lock;
        for (const auto& registration : fini_callbacks)
            registration.callback(exit_code, registration.value);
    }
    std::fflush(nullptr);
    std::exit(exit_code);
}
