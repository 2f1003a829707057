// The image-load callback: which images and routines are watched, their identifiers and limits, and the hook table.
#include "instrumentation/Instrumentor.h"

#include "runtime/fatal.h"
#include "tests/instrumentation/fake_images.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Each test hands made-up images to onImageLoad and compares the calls it inserted, read back as
// text, with the expected ones. The callback keeps its image count and its note of a hooked thread
// library in globals, so the order of loads within a test matters. Limits that end the process are
// tested in a child process by EXPECT_EXIT, which leaves the parent's state alone.
class ImageLoadTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Both globals outlive a test. Without the reset, images of earlier tests would count
        // towards the limit of three, and a library hooked earlier would keep later ones from
        // being hooked.
        IMG_ID_COUNTER = 0;
        pthreadInstrumented = false;
    }
};

IMG load(const std::string& path, const std::vector<FAKE_SECTION>& sections = {})
{
    // The image must be complete before the callback runs, because the callback walks its sections
    // and routines at once.
    IMG img = addFakeImage(path, sections);
    onImageLoad(img, nullptr);
    return img;
}

// A death test sees the standard error only.
void loadWithOutputOnStandardError(const std::string& path, const std::vector<FAKE_SECTION>& sections = {})
{
    // This runs in the child process of a death test, so the parent's standard output is not
    // redirected.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    load(path, sections);
}

std::string samplerCall(int id) { return "before tandrel(thread, " + std::to_string(id) + ")"; }

TEST(IgnoreTables, SystemImagesAndAllocatorRoutinesAreIgnored)
{
    // Directories count as well as file names: /opt/libpthread-tests/app is ignored for its
    // directory alone.
    for (const char* path : {"/usr/lib/i386-linux-gnu/libz.so.1", "/usr/lib32/libgcc_s.so.1", "/lib/ld-linux.so.2",
                             "ld-2.19.so", "/opt/libpthread-tests/app", "/opt/libc.so.6", "/opt/libstdc++.so.6",
                             "/opt/libm.so.6", "/opt/libcrypto.so.3"})
        EXPECT_TRUE(isIgnoredImage(path)) << path;
    // The near misses: "ld-" inside a longer name or in a directory, "libm" that goes on with
    // other letters, and capitals.
    for (const char* path :
         {"/src/cmake-build-debug/app", "/src/hello-world-2", "/src/ld-tests/app", "/opt/libmine.so", "/opt/LIBC.SO"})
        EXPECT_FALSE(isIgnoredImage(path)) << path;

    // Part of a name can be enough, as in xmalloc, yet plain free and calloc below are not
    // ignored.
    for (const char* name : {"xmalloc", "cfree", "__libc_free", "my_pthread_exit_hook"})
        EXPECT_TRUE(isIgnoredRoutine(name)) << name;
    for (const char* name : {"MALLOC", "free", "calloc"})
        EXPECT_FALSE(isIgnoredRoutine(name)) << name;
}

TEST_F(ImageLoadTest, RoutinesOfTextSectionsAreNumberedFromOneInEachImage)
{
    IMG program = load("/src/app", {{".init", {"_init"}},
                                    {".text", {"main", "xmalloc", "work"}},
                                    {".TEXT", {"capitals"}},
                                    {".data", {}},
                                    {"my.text.hot", {"hot", "hotter"}}});
    // Numbers run on across the text sections of an image, so hot follows work with 4. A section
    // counts when its name contains .text in small letters; routines elsewhere get 0 but still
    // receive the sampler call. xmalloc is numbered too, although isIgnoredRoutine accepts its
    // name.
    const std::pair<const char*, int> identifiers[] = {{"_init", 0},    {"main", 1}, {"xmalloc", 2}, {"work", 3},
                                                       {"capitals", 0}, {"hot", 4},  {"hotter", 5}};
    for (const auto& [routine, id] : identifiers)
        EXPECT_EQ(insertedCalls(program, routine), samplerCall(id)) << routine;

    // Numbering restarts in each image, so plug shares the identifier 1 with main above.
    EXPECT_EQ(insertedCalls(load("/src/libplugin.so", {{".text", {"plug"}}}), "plug"), samplerCall(1));
    EXPECT_EQ(insertedCalls(load("/usr/lib32/libm.so.6", {{".text", {"sin"}}}), "sin"), "");
}

TEST_F(ImageLoadTest, FourthWatchedImageEndsTheRun)
{
    // The loader and the C library are ignored and use up no image number, so these five loads
    // count as three.
    for (const char* path : {"/src/app", "/lib/ld-linux.so.2", "/src/liba.so", "/usr/lib32/libc.so.6", "/src/libb.so"})
        load(path);
    testing::internal::CaptureStdout();
    // An invalid image is only reported. It takes no number either, as the next load is still the
    // fourth.
    onImageLoad(IMG{0}, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid IMG\n");

    EXPECT_EXIT(loadWithOutputOnStandardError("/src/libd.so"), testing::ExitedWithCode(FATAL_EXIT_STATUS),
                "^Error: IMG_ID Bits overflow!!! 4, max: 3\n$");
}

TEST_F(ImageLoadTest, ImageWithMoreThan16381RoutinesEndsTheRun)
{
    // Only the last routine needs a name, since it is the only one looked up; the other 16380 stay
    // empty.
    FAKE_SECTION text = {".text", std::vector<std::string>(16381)};
    text.routines.back() = "last";
    // _fini lies outside the text sections, so it does not push the full image over the limit.
    EXPECT_EQ(insertedCalls(load("/src/app", {text, {".fini", {"_fini"}}}), "last"), samplerCall(16381));

    // The 16382nd text routine is the first one too many.
    text.routines.push_back("one_more");
    EXPECT_EXIT(loadWithOutputOnStandardError("/src/libbig.so", {text}), testing::ExitedWithCode(FATAL_EXIT_STATUS),
                "^Error:Bbl RTN_ID Bits overflow!!! 3FFF, Max: 3FFF\n$");
}

TEST_F(ImageLoadTest, ThreadLibraryGetsTheCallsOfItsHookTable)
{
    // Argument numbers start at 0, so the condition waits pass argument 1, the mutex that the wait
    // releases and takes again. Lock calls carry the result because a try or timed lock can fail.
    // The unlock call comes before the routine, while the thread still holds the lock; afterwards
    // another thread might already have it. The last row gets nothing, not even the sampler call,
    // because the image is ignored.
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"pthread_mutex_lock", "pthread_mutex_trylock", "pthread_mutex_timedlock", "pthread_spin_lock",
          "pthread_spin_trylock", "pthread_rwlock_wrlock", "pthread_rwlock_rdlock", "pthread_rwlock_trywrlock",
          "pthread_rwlock_tryrdlock"},
         "after onLock(thread, argument 0, result)"},
        {{"pthread_mutex_destroy", "pthread_spin_destroy", "pthread_rwlock_destroy"},
         "after onLockDestroy(thread, argument 0)"},
        {{"pthread_mutex_unlock", "pthread_spin_unlock", "pthread_rwlock_unlock"},
         "before onUnlock(thread, argument 0)"},
        {{"pthread_cond_wait", "pthread_cond_timedwait"},
         "before onPreWait(thread, argument 1); after onPostWait(thread, argument 1, result)"},
        {{"pthread_barrier_init"}, "after onBarrierInit(thread, argument 0)"},
        {{"pthread_barrier_wait"}, "before onPreBarrier(thread, argument 0); after onPostBarrier(thread, argument 0)"},
        {{"pthread_join"},
         "before onPrePthreadJoin(thread, argument 0); after onPthreadJoin(thread, argument 0, result)"},
        {{"pthread_create"},
         "before onPrePthreadCreate(thread); after onPostPthreadCreate(thread, argument 0, result)"},
        {{"pthread_mutex_init", "pthread_cond_signal", "pthread_detach"}, ""},
    };
    // One section holds the routines of all rows, so a single load covers the table; lookup is by
    // name and their order does not matter.
    FAKE_SECTION text = {".text", {}};
    for (const auto& [names, calls] : rows)
        text.routines.insert(text.routines.end(), names.begin(), names.end());

    IMG library = load("/usr/lib32/libc.so.6", {text});
    for (const auto& [names, calls] : rows)
        for (const std::string& name : names)
            EXPECT_EQ(insertedCalls(library, name), calls) << name;
}

TEST_F(ImageLoadTest, OnlyTheFirstThreadLibraryIsHookedEvenIfItLacksNames)
{
    const char unlock[] = "pthread_spin_unlock";
    const FAKE_SECTION partial = {".text", {"pthread_create", unlock}};
    // A watched program that defines these names itself is not taken for the thread library: its
    // routine gets the sampler call with its number, 2.
    EXPECT_EQ(insertedCalls(load("/src/app", {partial}), unlock), samplerCall(2));
    // This library has no pthread_create, so it is passed over and the next candidate can still be
    // chosen.
    EXPECT_EQ(insertedCalls(load("/usr/lib32/libpthread.so.0", {{".text", {unlock}}}), unlock), "");

    testing::internal::CaptureStdout();
    IMG library = load("/old/libpthread-2.19.so", {partial});
    // Most names of the hook table are absent from this library, and that must cause no message.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(insertedCalls(library, unlock), "before onUnlock(thread, argument 0)");
    EXPECT_NE(insertedCalls(library, "pthread_create"), "");

    // The names are all there, but a library has been hooked already, so this one gets no calls.
    EXPECT_EQ(insertedCalls(load("/usr/lib32/libc.so.6", {partial}), unlock), "");
}

}  // namespace
