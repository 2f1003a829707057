// The kit launcher: kit [kit options] -t TOOL.so [tool options] -- PROGRAM [ARGS...]. Loads the
// tool into its own process and calls the tool's main, which ends by starting the program.
#include "kit/launcher/startup.h"
#include "kit/model/elf_file.h"
#include "kit/services/diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string usage = "kit [-h] -t TOOL.so [tool options] -- PROGRAM [ARGS...]";

// PROGRAM as execvp would find it: a name without a slash is looked up in PATH.
std::string findProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= directories.size();) {
        size_t end = directories.find(':', start);
        if (end == std::string::npos)
            end = directories.size();
        std::string directory = end > start ? directories.substr(start, end - start) : ".";
        std::string candidate = directory + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    kit::fatal("cannot find the program " + name + " in PATH; give its path");
}

void checkProgram(const std::string& path)
{
    if (access(path.c_str(), F_OK) != 0)
        kit::fatal("cannot find the program " + path + ": " + std::strerror(errno) + "; check its path");
    kit::ElfSummary summary;
    std::string problem;
    if (!kit::readElfSummary(path, &summary, &problem))
        kit::fatal("cannot run the program: " + path + " " + problem + "; the kit runs 32-bit x86 Linux programs");
    if (access(path.c_str(), X_OK) != 0)
        kit::fatal("cannot run the program: " + path + " is not executable; chmod +x it");
}

}  // namespace

int main(int argc, char* argv[])
{
    int arg = 1;
    for (; arg < argc && std::strcmp(argv[arg], "-t") != 0 && std::strcmp(argv[arg], "--") != 0; ++arg) {
        if (std::strcmp(argv[arg], "-h") == 0 || std::strcmp(argv[arg], "-help") == 0) {
            std::printf("usage: %s\n", usage.c_str());
            return 0;
        }
        kit::fatal("unknown kit option " + std::string(argv[arg]) + "; usage: " + usage);
    }
    if (arg + 1 >= argc || std::strcmp(argv[arg], "-t") != 0)
        kit::fatal("no tool given; usage: " + usage);
    // dlopen searches the library path for a bare name; the tool is a file, as for the shell.
    std::string tool = std::strchr(argv[arg + 1], '/') ? argv[arg + 1] : "./" + std::string(argv[arg + 1]);
    std::vector<char*> tool_argv{argv[arg + 1]};
    for (arg += 2; arg < argc && std::strcmp(argv[arg], "--") != 0; ++arg)
        tool_argv.push_back(argv[arg]);
    if (arg + 1 >= argc)
        kit::fatal("no program given; usage: " + usage);

    std::string program = findProgram(argv[arg + 1]);
    checkProgram(program);
    kit::setProgram(program, std::vector<std::string>(argv + arg + 1, argv + argc));

    void* handle = dlopen(tool.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle)
        kit::fatal("cannot load the tool " + tool + ": " + dlerror() + "; check the path after -t");
    auto tool_main = reinterpret_cast<int (*)(int, char**)>(dlsym(handle, "main"));
    if (!tool_main)
        kit::fatal("the tool " + tool + " has no main function; export int main(int, char**)");
    int tool_argc = int(tool_argv.size());
    tool_argv.push_back(nullptr);
    return tool_main(tool_argc, tool_argv.data());
}
