#include "sys/library.h"

#include <atomic>
#include <dlfcn.h>

namespace sys {
namespace {

class DlLoader final : public Loader {
public:
    // RTLD_NOW: a library that lacks a function it needs itself fails here,
    // with the loader's words, instead of ending the process in mid-transfer.
    void* Open(const char* soname) override { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }
    void* Symbol(void* library, const char* name) override { return dlsym(library, name); }
    std::string Error() override
    {
        const char* text = dlerror();
        return text != nullptr ? text : "unknown error";
    }
};

// Made at its first use, not at the start, and never destroyed: a detached
// worker may still load while the process ends.
DlLoader& TheDlLoader()
{
    static DlLoader* const loader = new DlLoader;
    return *loader;
}
Loader* g_loader = nullptr;
// Counts the loaders installed, the first (the real one) being 1.
std::atomic<unsigned> g_generation{1};

} // namespace

void SetLoader(Loader* loader)
{
    g_loader = loader;
    ++g_generation;
}
Loader& CurrentLoader() { return g_loader != nullptr ? *g_loader : TheDlLoader(); }
Loader& RealLoader() { return TheDlLoader(); }

bool Library::Load(std::string* pWhy)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const unsigned generation = g_generation;
    if (loadedWith_ == generation)
        return true;
    loadedWith_ = 0;
    Loader& loader = CurrentLoader();
    // A library already opened is not opened twice: dlopen counts references.
    void* handle = loader.Open(soname_);
    if (handle == nullptr) {
        *pWhy = loader.Error();
        return false;
    }
    for (size_t i = 0; i < count_; ++i) {
        void* address = loader.Symbol(handle, symbols_[i].pszName);
        if (address == nullptr) {
            *pWhy = std::string(soname_) + " has no " + symbols_[i].pszName;
            return false;
        }
        symbols_[i].pfnStore(symbols_[i].pvSlot, address);
    }
    loadedWith_ = generation;
    return true;
}

void CallIfLoaded(const char* pszSoname, const char* pszName)
{
    // RTLD_NOLOAD: a handle only to what is in the process already, with one
    // more reference that dlclose gives back.
    void* handle = dlopen(pszSoname, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return;
    void* address = dlsym(handle, pszName);
    if (address != nullptr) {
        void (*function)() = nullptr;
        std::memcpy(&function, &address, sizeof(function));
        function();
    }
    dlclose(handle);
}

bool Library::Loaded()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return loadedWith_ == g_generation;
}

} // namespace sys
