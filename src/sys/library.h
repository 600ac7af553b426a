// Shared libraries opened when a run first needs them. Only the network
// download, the signature check, the device capability file and the
// customisation archive need libcurl, libcrypto, Mini-XML and zlib; the flash tools, the version reports and the
// transfers through busybox start without loading them (dozens of shared
// objects and their relocations on every start otherwise).
//
// Each user keeps its own table of the functions it calls, beside its code
// (SYS_LIB_SLOT and SYS_LIB_ROW below make it from one list of names):
//
//     struct CRYPTO_S { decltype(&::EVP_sha256) EVP_sha256; ... } g_crypto;
//     const sys::LIB_SYMBOL_S kSymbols[] = {SYS_LIB_SYMBOL(g_crypto, EVP_sha256), ...};
//     sys::Library g_lib(SYS_LIB_LIBCRYPTO, kSymbols);
//     ... if (g_lib.Load(&why)) g_crypto.EVP_sha256() ...
//
// The types of the slots come from the library's own header, so a call
// through a slot is checked as a direct call would be.
#pragma once

#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

namespace sys {

// ---- The loader seam ---------------------------------------------------------
class Loader {
public:
    virtual ~Loader() = default;
    // dlopen(soname, RTLD_NOW | RTLD_LOCAL): the handle, or nullptr with Error() saying why.
    virtual void* Open(const char* soname) = 0;
    // dlsym: the address, or nullptr when the library lacks the symbol.
    virtual void* Symbol(void* library, const char* name) = 0;
    // The loader's words for the last failure.
    virtual std::string Error() = 0;
};
// Installing a loader (or nullptr: the real one again) makes every library
// open anew through it at its next use.
void SetLoader(Loader* loader);
Loader& CurrentLoader();
// The real implementation, for doubles that pass other libraries through.
Loader& RealLoader();

// ---- One library and the functions taken from it ----------------------------
struct LIB_SYMBOL_S {
    const char* pszName;
    void* pvSlot;                                // the function pointer to fill
    void (*pfnStore)(void* pvSlot, void* pvAddress); // stores the address as the slot's type
};

template <typename F>
void StoreSymbol(void* pvSlot, void* pvAddress)
{
    static_assert(sizeof(F) == sizeof(void*), "a function pointer has the size of an address");
    std::memcpy(pvSlot, &pvAddress, sizeof(F));
}

// The row of the table for the member `name` of the function table `table`:
// the symbol of that name, stored as the member's type.
#define SYS_LIB_SYMBOL(table, name) \
    ::sys::LIB_SYMBOL_S { #name, &(table).name, &::sys::StoreSymbol<decltype((table).name)> }

// A library's function table and its rows made from one list of the names,
// so that no function is declared without being looked up:
//     #define CRYPTO_FUNCTIONS(F, t) F(t, EVP_sha256) F(t, BIO_free)
//     SYS_LIB_TABLE(CRYPTO_API_S, g_crypto, kSymbols, CRYPTO_FUNCTIONS);
// declares the record CRYPTO_API_S of the function pointers, its instance
// g_crypto and the rows kSymbols that fill it.
#define SYS_LIB_SLOT(table, name) decltype(&::name) name;
#define SYS_LIB_ROW(table, name) SYS_LIB_SYMBOL(table, name),
#define SYS_LIB_TABLE(type, table, rows, LIST) \
    struct type {                              \
        LIST(SYS_LIB_SLOT, _)                  \
    };                                         \
    type table;                                \
    const ::sys::LIB_SYMBOL_S rows[] = {LIST(SYS_LIB_ROW, table)}

class Library {
public:
    template <size_t N>
    constexpr Library(const char* pszSoname, const LIB_SYMBOL_S (&astSymbols)[N])
        : soname_(pszSoname), symbols_(astSymbols), count_(N)
    {
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Opens the library and fills every slot on the first call that finds
    // them all; after that true at once. False, with *pWhy saying what is
    // missing, when the library or one of its functions cannot be found:
    // no slot is trusted then.
    bool Load(std::string* pWhy);
    // True when Load has found everything (with the current loader).
    bool Loaded();
    const char* Soname() const { return soname_; }

private:
    const char* soname_;
    const LIB_SYMBOL_S* symbols_;
    size_t count_;
    std::mutex mutex_;
    unsigned loadedWith_ = 0; // the loader generation that filled the slots; 0: none
};

// Calls the function `void name(void)` of the library pszSoname when the
// process has that library loaded already (by whatever brought it in);
// loads nothing and does nothing otherwise.
void CallIfLoaded(const char* pszSoname, const char* pszName);

// The sonames of the libraries, as the recorder's root carries them.
#define SYS_LIB_LIBCURL "libcurl.so.4"
#define SYS_LIB_LIBCRYPTO "libcrypto.so.3"
#define SYS_LIB_LIBSSL "libssl.so.3"
#define SYS_LIB_LIBMXML "libmxml.so.1"
#define SYS_LIB_LIBZ "libz.so.1"

// An ELF note (".note.dlopen", the freedesktop.org form that packaging
// tools read) that names a library the program opens at run time, so that
// whoever assembles a root file system for the program finds it as a
// dependency although the program does not list it as NEEDED.
//     SYS_LIB_NOTE(kCurlNote, SYS_LIB_LIBCURL, "http", "HTTP(S) package downloads");
template <size_t N>
struct LIB_NOTE_S {
    unsigned uNameSize;
    unsigned uDescSize;
    unsigned uType;
    char acName[4];
    char acDesc[(N + 3) / 4 * 4];
};

template <size_t N>
constexpr LIB_NOTE_S<N> MakeLibNote(const char (&acJson)[N])
{
    LIB_NOTE_S<N> note{4, static_cast<unsigned>(N), 0x407c0c0au, {'F', 'D', 'O', '\0'}, {}};
    for (size_t i = 0; i < N; ++i)
        note.acDesc[i] = acJson[i];
    return note;
}

#define SYS_LIB_NOTE(ident, soname, feature, description)                                          \
    __attribute__((used, section(".note.dlopen"), aligned(4))) constexpr auto ident = ::sys::MakeLibNote( \
        "[{\"soname\":[\"" soname "\"],\"feature\":\"" feature "\",\"description\":\"" description \
        "\",\"priority\":\"required\"}]")

} // namespace sys
