// Loading: damaged files are refused with one line, PT_GNU_STACK decides which data can run, and the tool is told
// of every image once.
#include "tests/support/command.h"

#include <elf.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A program's bytes, to be altered and run.
struct ProgramCopy {
    std::string bytes = readFile(EXECUTABLE_DATA);

    // Refers into bytes, so the reference must not be kept across a change of their size. The file
    // has to be at least as long as the header.
    Elf32_Ehdr& header() { return *reinterpret_cast<Elf32_Ehdr*>(bytes.data()); }

    Elf32_Phdr& segment(uint32_t type)
    {
        auto* found = reinterpret_cast<Elf32_Phdr*>(&bytes[header().e_phoff]);
        // The search has no end mark, so a segment of this type must exist and the program header
        // offset must be intact. Look a segment up before damaging what leads to it.
        while (found->p_type != type)
            ++found;
        return *found;
    }

    void setInterpreter(const std::string& path)
    {
        // Replaces as many bytes as it inserts, the closing zero included, so nothing behind it
        // moves and the offsets in the headers stay right. The path must be no longer than the old
        // one; what remains of a longer old name lies behind the zero.
        bytes.replace(segment(PT_INTERP).p_offset, path.size() + 1, path + '\0');
    }

    CommandResult run(const std::string& arguments = "") const
    {
        ScratchDirectory scratch;
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete, and no longer open for writing, before it is run.
        std::ofstream("copy") << bytes;
        // A new file is created without the right to execute, and the launcher would refuse it for
        // that rather than for the damage under test.
        std::filesystem::permissions("copy", std::filesystem::perms::owner_all);
        return runCommand(KIT_LAUNCHER " -- ./copy " + arguments);
    }
};

TEST(KitLoading, ADamagedProgramIsRefusedWithOneLine)
{
    // Some values test the edges of 32-bit arithmetic. With e_phoff at 0xfffffff0, adding one
    // 32-byte entry wraps round to 0x10, which would look like an offset inside the file. A
    // p_memsz of 1 is less than the segment's file content, and 0xffffffff runs past the address
    // space, so both are malformed; 0xfff00000 passes that check and fails only when the memory is
    // requested.
    const std::pair<std::function<void(ProgramCopy&)>, std::string> cases[] = {
        {[](auto& copy) { copy.bytes.clear(); }, "is not an ELF file"},
        {[](auto& copy) { copy.bytes.resize(20); }, "is truncated"},
        {[](auto& copy) { copy.bytes.resize(5000); }, "is truncated"},
        {[](auto& copy) { copy.header().e_phoff = 0xfffffff0; }, "is truncated"},
        {[](auto& copy) { copy.header().e_machine = EM_ARM; }, "is not a 32-bit x86 ELF file"},
        {[](auto& copy) { copy.header().e_type = ET_REL; }, "is neither an executable nor a shared object"},
        {[](auto& copy) { copy.header().e_phentsize = 1; }, "has malformed program headers"},
        {[](auto& copy) { copy.header().e_phnum = 0; }, "has no loadable segment"},
        {[](auto& copy) { copy.header().e_entry = 0; }, "has no entry point"},
        {[](auto& copy) { copy.segment(PT_LOAD).p_memsz = 1; }, "has a malformed segment"},
        {[](auto& copy) { copy.segment(PT_LOAD).p_memsz = 0xffffffff; }, "has a malformed segment"},
        {[](auto& copy) { copy.segment(PT_LOAD).p_memsz = 0xfff00000; }, "into memory: Cannot allocate memory"},
        {[](auto& copy) { copy.segment(PT_INTERP).p_filesz = 4; }, "has a malformed loader name"},
        {[](auto& copy) { copy.setInterpreter("/no/loader"); }, "install the package libc6-i386"},
        {[](auto& copy) { copy.setInterpreter("/bin/true"); }, "loader /bin/true, which is not a 32-bit x86"},
    };
    for (const auto& [damage, message] : cases) {
        ProgramCopy copy;
        damage(copy);
        CommandResult run = copy.run();
        EXPECT_EQ(run.status, 1) << message;
        // The message may stand anywhere in the line, so the kit's prefix is checked on its own.
        EXPECT_EQ(run.output.rfind("kit: ", 0), 0u) << run.output;
        EXPECT_NE(run.output.find(message), std::string::npos) << message << "\n" << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
    }
}

TEST(KitLoading, TheStackSegmentDecidesWhichDataCanRun)
{
    ProgramCopy copy;
    // The changes below add up on the same copy, so the order of these steps matters. As built,
    // the program can run none of its data.
    EXPECT_EQ(copy.run().output, "runs:\n");
    // The program file is unchanged; loading this plugin is what makes the stack executable.
    EXPECT_EQ(copy.run(OLD_STYLE_PLUGIN).output, "plugin runs\nruns: stack\n");
    copy.segment(PT_GNU_STACK).p_flags |= PF_X;
    EXPECT_EQ(copy.run().output, "runs: stack\n");
    // Turns the entry into one to be ignored, as if the program had no PT_GNU_STACK at all, which
    // stands for the old rule that data can run. After this, segment(PT_GNU_STACK) would find
    // nothing to stop at.
    copy.segment(PT_GNU_STACK).p_type = PT_NULL;
    EXPECT_EQ(copy.run().output, "runs: stack data heap mapping\n");
}

TEST(KitLoading, ImagesAreReportedOncePerLoadAndVanishWhenUnloaded)
{
    for (const std::string path : {PLUGIN, OLD_STYLE_PLUGIN}) {
        const std::string plugin = std::filesystem::path(path).filename().string() + "\n";
        const std::string load = "load " + plugin + "plugin runs\n";
        CommandResult run = runCommand(KIT_LAUNCHER " -t " IMAGE_TOOL " -- " PLUGIN_HOST " " + path);
        EXPECT_EQ(run.status, 0);
        // The plugin is reported for each of its three loads, although the file is the same. Of
        // the three images two are gone at the end and one is still found, so an image that was
        // unloaded does not come back to life when its file is loaded again.
        EXPECT_EQ(run.output, "load plugin_host\nload ld-linux.so.2\nload libc.so.6\n" + load + load + load +
                                  "found plugin_host\nfound ld-linux.so.2\nfound libc.so.6\n" + "gone " + plugin +
                                  "gone " + plugin + "found " + plugin);
    }
}

}  // namespace
