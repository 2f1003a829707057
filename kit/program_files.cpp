// Finds a program's images as the dynamic loader does: DT_RPATH, LD_LIBRARY_PATH, DT_RUNPATH,
// then the directories of the loader's configuration and the default ones; only 32-bit x86
// objects qualify, so the 64-bit libraries of the same directories are passed over.
#include "kit/program_files.h"
#include "kit/elf_file.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <glob.h>
#include <limits.h>
#include <set>
#include <sstream>

namespace kit {

namespace {

// Placement of images whose link address is 0. The kernel puts a position-independent
// executable at 0x56555000 when addresses are not randomised; libraries go above.
const ADDRINT executable_base = 0x56555000;
// The interpreter takes this address first and the libraries follow upward, so each image's start
// depends on the sizes of those placed before it.
const ADDRINT library_base = 0xe0000000;
const ADDRINT page_size = 0x1000;

// Splits a colon-separated list after putting origin in place of both spellings of the token: with
// origin /opt/app, "$ORIGIN/lib::/usr/local/lib" gives /opt/app/lib and /usr/local/lib. Empty
// entries are dropped.
std::vector<std::string> splitPath(const std::string& list, const std::string& origin)
{
    std::vector<std::string> directories;
    std::stringstream stream(list);
    for (std::string entry; std::getline(stream, entry, ':');) {
        for (const std::string token : {"$ORIGIN", "${ORIGIN}"})
            for (size_t at; (at = entry.find(token)) != std::string::npos;)
                entry.replace(at, token.size(), origin);
        if (!entry.empty())
            directories.push_back(entry);
    }
    return directories;
}

// The directories listed by the loader's configuration files, then the built-in defaults.
const std::vector<std::string>& systemDirectories()
{
    // Built on the first call and kept, so the configuration is read once per process.
    static const std::vector<std::string> directories = [] {
        std::vector<std::string> found;
        glob_t matches;
        // No match counts as a failure of glob and leaves just the defaults. Matches come sorted
        // by name, which fixes the search order between configuration files.
        if (glob("/etc/ld.so.conf.d/*.conf", 0, nullptr, &matches) == 0) {
            for (size_t i = 0; i < matches.gl_pathc; ++i) {
                std::ifstream config(matches.gl_pathv[i]);
                // Keeping only lines that start with a slash drops comments and blank lines.
                for (std::string line; std::getline(config, line);)
                    if (!line.empty() && line[0] == '/')
                        found.push_back(line);
            }
            globfree(&matches);
        }
        // These come last, so a library in a configured directory wins over one of the same name
        // here.
        for (const char* directory : {"/lib", "/usr/lib"})
            found.push_back(directory);
        return found;
    }();
    return directories;
}

// Files are the same image when they resolve to the same file (the interpreter is named
// /lib/ld-linux.so.2 by the program and found in /lib/i386-linux-gnu by libc).
std::string identity(const std::string& path)
{
    // realpath allocates the result, hence the free. It gives null for a path that does not
    // resolve; the path then stands for itself.
    char* resolved = realpath(path.c_str(), nullptr);
    std::string result = resolved ? resolved : path;
    std::free(resolved);
    return result;
}

std::string directoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Takes the first candidate that readElfSummary accepts. After a false return, path and summary
// may hold leftovers of the last attempt.
bool findLibrary(const std::string& name, const std::string& needed_by, const ElfSummary& needer,
                 std::string* path, ElfSummary* summary)
{
    std::string ignored;
    // A name with a slash is a path already, so no directory is searched.
    if (name.find('/') != std::string::npos) {
        *path = name;
        return readElfSummary(name, summary, &ignored);
    }
    std::string origin = directoryOf(needed_by);
    std::vector<std::string> directories;
    // DT_RPATH counts only when the needer has no DT_RUNPATH. The order of these steps is the
    // search order: one list goes before LD_LIBRARY_PATH, the other after it.
    if (needer.runpath.empty())
        directories = splitPath(needer.rpath, origin);
    if (const char* library_path = std::getenv("LD_LIBRARY_PATH"))
        for (const std::string& directory : splitPath(library_path, origin))
            directories.push_back(directory);
    for (const std::string& directory : splitPath(needer.runpath, origin))
        directories.push_back(directory);
    directories.insert(directories.end(), systemDirectories().begin(), systemDirectories().end());
    for (const std::string& directory : directories) {
        *path = directory + "/" + name;
        // A file of the right name that does not qualify is no error: its reason is discarded and
        // the search goes on.
        if (readElfSummary(*path, summary, &ignored))
            return true;
    }
    return false;
}

}

// When the executable itself cannot be read, files stays untouched; a later failure leaves in it
// the images placed so far.
bool findProgramImages(const std::string& executable, std::vector<ImageFile>* files,
                       std::string* problem)
{
    ElfSummary program;
    if (!readElfSummary(executable, &program, problem)) {
        *problem = executable + " " + *problem;
        return false;
    }
    files->clear();
    // A fixed-address executable stays at its link addresses. For others the lowest address lands
    // on the base: low 0x1000 gives a bias of 0x56554000.
    files->push_back(ImageFile{executable, program.type == ET_EXEC ? 0 : executable_base - program.low});
    ADDRINT next_base = library_base;
    // Leaves a page between neighbours: a first image with low 0 and high 0x5000 gets bias
    // 0xe0000000, and the next one starts at 0xe0006000.
    auto place = [&](const std::string& path, const ElfSummary& summary) {
        files->push_back(ImageFile{path, next_base - summary.low});
        next_base += summary.high - summary.low + page_size;
    };

    if (!program.interpreter.empty()) {
        ElfSummary interpreter;
        if (!readElfSummary(program.interpreter, &interpreter, problem)) {
            *problem = "the interpreter " + program.interpreter + " of " + executable + " " + *problem;
            return false;
        }
        place(program.interpreter, interpreter);
    }

    // The needer travels with the name because the search uses its run paths and its directory,
    // not the executable's.
    struct Pending { std::string name, needed_by; ElfSummary needer; };
    std::deque<Pending> pending;
    for (const std::string& name : program.needed)
        pending.push_back(Pending{name, executable, program});
    // Both are placed already; without these entries a library that needs the interpreter would
    // have it placed twice.
    std::set<std::string> seen{identity(executable), identity(program.interpreter)};
    std::set<std::string> seen_names;
    // First in, first out makes the order breadth first: if the program needs A and B, and A needs
    // C, they are placed as A, B, C.
    while (!pending.empty()) {
        Pending next = pending.front();
        pending.pop_front();
        // The first request for a name settles it, whatever paths a later needer has. This also
        // ends cycles of libraries that need each other.
        if (!seen_names.insert(next.name).second)
            continue;
        std::string path;
        ElfSummary library;
        if (!findLibrary(next.name, next.needed_by, next.needer, &path, &library)) {
            *problem = "the library " + next.name + " needed by " + next.needed_by +
                       " is not found; add its directory to LD_LIBRARY_PATH";
            return false;
        }
        // Two names can lead to one file through a symbolic link. Its own needs were queued when
        // it was first placed.
        if (!seen.insert(identity(path)).second)
            continue;
        place(path, library);
        for (const std::string& name : library.needed)
            pending.push_back(Pending{name, path, library});
    }
    return true;
}

}
