/*
 * Checks how sys::Library fills a table of function pointers from a shared library, what it
 * reports when it cannot, and that CallIfLoaded loads nothing itself. The first two tests install
 * a FakeLoader through ScopedLoader; the fake answers from a map and records each open, so the
 * opens can be counted exactly. The other two use the system's own loader, and the last depends on
 * what the process has loaded already.
 */
#include "base/library.h"

#include "support/fakes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace update_test;

int Seven() { return 7; }
int Eight(int x) { return x + 8; }

struct FAKE_API_S {
    int (*seven)();
    int (*eight)(int);
};
FAKE_API_S g_fake;
// The entries are tied to the members of g_fake, so a successful Load makes g_fake.seven and
// g_fake.eight callable.
const sys::LIB_SYMBOL_S kFakeSymbols[] = {SYS_LIB_SYMBOL(g_fake, seven), SYS_LIB_SYMBOL(g_fake, eight)};

// One library, "libfake.so.1", with the functions it is given.
class FakeLoader : public sys::Loader {
public:
    std::map<std::string, void*> symbols;
    bool present = true;
    std::vector<std::string> opened;
    void* Open(const char* soname) override
    {
        opened.push_back(soname);
        // The loader itself serves as the handle: it only has to be non-null, because Symbol
        // ignores it.
        return present && std::string(soname) == "libfake.so.1" ? this : nullptr;
    }
    void* Symbol(void*, const char* name) override
    {
        const auto it = symbols.find(name);
        return it != symbols.end() ? it->second : nullptr;
    }
    std::string Error() override { return "libfake.so.1: cannot open shared object file"; }
};

void* Address(int (*fn)()) { return reinterpret_cast<void*>(fn); }
void* Address(int (*fn)(int)) { return reinterpret_cast<void*>(fn); }

TEST(Library, OpensOnFirstUseFillsEverySlotAndOpensOnce)
{
    FakeLoader loader;
    loader.symbols = {{"seven", Address(Seven)}, {"eight", Address(Eight)}};
    ScopedLoader scoped(loader);
    sys::Library lib("libfake.so.1", kFakeSymbols);
    EXPECT_TRUE(loader.opened.empty()) << "nothing is opened before the first use";
    std::string why;
    ASSERT_TRUE(lib.Load(&why));
    EXPECT_EQ(g_fake.seven(), 7);
    EXPECT_EQ(g_fake.eight(2), 10);
    // Loading again under the same loader must succeed without a second entry in opened.
    ASSERT_TRUE(lib.Load(&why));
    EXPECT_EQ(loader.opened, std::vector<std::string>{"libfake.so.1"});

    // another loader: opened again through it
    FakeLoader gone;
    // With this loader the library is absent, so a Load that relied on the earlier success would
    // return true and fail the test.
    gone.present = false;
    {
        ScopedLoader other(gone);
        EXPECT_FALSE(lib.Load(&why));
    }
    EXPECT_EQ(gone.opened.size(), 1u);
}

TEST(Library, AMissingLibraryOrFunctionIsNamed)
{
    const struct {
        const char* what;
        bool present;
        std::map<std::string, void*> symbols;
        const char* console;
    } cases[] = {
        {"no library", false, {}, "cannot load libfake.so.1, needed for the test: libfake.so.1: cannot open shared object file\n"},
        {"a function missing", true, {{"seven", Address(Seven)}},
         "cannot load libfake.so.1, needed for the test: libfake.so.1 has no eight\n"},
    };
    // Each case gets its own loader and Library, so the two opens counted at the end come from its
    // two failed calls alone.
    for (const auto& c : cases) {
        FakeLoader loader;
        loader.present = c.present;
        loader.symbols = c.symbols;
        ScopedLoader scoped(loader);
        sys::Library lib("libfake.so.1", kFakeSymbols);
        StdoutCapture out;
        EXPECT_FALSE(UPDATE_LoadLibrary(&lib, "the test")) << c.what;
        EXPECT_EQ(out.Take(), c.console) << c.what;
        // asked again, it tries again
        EXPECT_FALSE(UPDATE_LoadLibrary(&lib, "the test")) << c.what;
        EXPECT_EQ(loader.opened.size(), 2u) << c.what;
    }
}

TEST(Library, TheRealLoaderOpensWhatTheSystemHas)
{
    struct {
        decltype(&::strlen) strlen;
    } libc{};
    const sys::LIB_SYMBOL_S symbols[] = {SYS_LIB_SYMBOL(libc, strlen)};
    sys::Library lib("libc.so.6", symbols);
    std::string why;
    ASSERT_TRUE(lib.Load(&why)) << why;
    EXPECT_EQ(libc.strlen("recorder"), 8u);
    sys::Library absent("libnot-on-this-system.so.9", symbols);
    EXPECT_FALSE(absent.Load(&why));
    EXPECT_NE(why.find("libnot-on-this-system.so.9"), std::string::npos) << why;
}

// A call into a library only when the process has it already: libc's
// tzset is called (the zone it reads from TZ changes), a library that is
// not in the process is neither loaded nor called.
TEST(Library, CallIfLoadedCallsOnlyWhatIsLoadedAlready)
{
    setenv("TZ", "UTC0", 1);
    tzset();
    ASSERT_EQ(timezone, 0);
    // In a POSIX TZ text a positive offset lies west of Greenwich, so "REC+3" gives timezone =
    // 10800. Setting the variable alone leaves timezone at 0; the change shows that tzset really
    // ran.
    setenv("TZ", "REC+3", 1);
    sys::CallIfLoaded("libc.so.6", "tzset");
    EXPECT_EQ(timezone, 3 * 3600L);
    unsetenv("TZ");
    tzset();

    sys::CallIfLoaded("libnot-on-this-system.so.9", "tzset");
    // RTLD_NOLOAD yields a handle only for a library already in the process and never loads one,
    // so the probe does not disturb what is tested.
    if (dlopen("libz.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr)
        GTEST_SKIP() << "libz is in this test's process already";
    sys::CallIfLoaded("libz.so.1", "zlibVersion");
    EXPECT_EQ(dlopen("libz.so.1", RTLD_NOW | RTLD_NOLOAD), nullptr) << "loaded by the call";
}

} // namespace
