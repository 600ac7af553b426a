#include "update/args.h"

#include "base/build_config.h"
#include "base/log.h"
#include "base/text.h"
#include "flash/layout.h"
#include "package/component.h"
#include "package/package.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// The limits are compared with argc, so the program name counts: "update -tftp HOST all" is 4
// words, the least that "-tftp" accepts.
struct FIRST_WORD_RULE_S {
    const char* pszWord;
    int iMinWords;
    int iMaxWords;
};
constexpr FIRST_WORD_RULE_S kFirstWordRules[] = {
    {"-tftp", 4, 10}, {"-ftp", 4, 14}, {"-web", 3, INT_MAX},
    {"-local", 3, INT_MAX}, {"-mycloud", 4, 10}, {"-fix", 3, 3},
};

// What a word does, apart from how it is spelled: several spellings may share one action. ARG_TYPE
// has no row in kArgWords, because FindArgWord supplies it for component words.
enum ARG_ACTION_E {
    ARG_VERSION,
    ARG_INNER_VERSION,
    ARG_DEBUG,
    ARG_HELP,
    ARG_TFTP,
    ARG_FTP,
    ARG_LOCAL,
    ARG_CLOUD,
    ARG_CHECK,
    ARG_REBOOT,
    ARG_WAIT,
    ARG_FORCE,
    ARG_PATH,
    ARG_TYPE,
    ARG_LOOP,
    ARG_USER,
    ARG_PASSWORD,
    ARG_FIX,
    ARG_FIX_ZERO,
    ARG_FIX_ONE,
};

struct ARG_WORD_S {
    const char* pszWord;
    ARG_ACTION_E eAction;
};

// Compared exactly, in this order; the first match acts. The words of the
// components (type words) come from their rows.
constexpr ARG_WORD_S kArgWords[] = {
    {"-version", ARG_VERSION}, {"-ver", ARG_VERSION}, {"-v", ARG_VERSION},
    {"-i", ARG_INNER_VERSION}, {"-innerversion", ARG_INNER_VERSION},
    {"-d", ARG_DEBUG}, {"-debug", ARG_DEBUG},
    {"-help", ARG_HELP}, {"-h", ARG_HELP},
    {"-tftp", ARG_TFTP}, {"-ftp", ARG_FTP}, {"-local", ARG_LOCAL}, {"-mycloud", ARG_CLOUD},
    {"-check", ARG_CHECK}, {"-c", ARG_CHECK},
    {"-reboot", ARG_REBOOT}, {"-r", ARG_REBOOT},
    {"-wait", ARG_WAIT}, {"-w", ARG_WAIT},
    {"-force", ARG_FORCE}, {"-f", ARG_FORCE},
    {"-path", ARG_PATH}, {"-P", ARG_PATH},
    {"-loop", ARG_LOOP},
    {"-u", ARG_USER}, {"-username", ARG_USER},
    {"-p", ARG_PASSWORD}, {"-password", ARG_PASSWORD},
    {"-fix", ARG_FIX}, {"0", ARG_FIX_ZERO}, {"1", ARG_FIX_ONE},
};

// The components a type word selects ("all": the main components together), or 0.
uint16_t TypeWordBits(const char* word)
{
    if (std::strcmp(word, UPDATE_ALL_WORD) == 0)
        return UPDATE_TYPE_ALL;
    const UPDATE_COMPONENT_S* component = UPDATE_FindComponentWord(word);
    // 0 doubles as "not a type word", so a component's bit must lie within the low 16 bits; a
    // higher one would be cut off here and its word taken as unknown.
    return component != nullptr ? static_cast<uint16_t>(component->ulBit) : 0;
}

// An action listed here also needs a case in ValueRoom, whose default of 0 would refuse every
// value that is not empty. "-fix" is absent because its 0 or 1 is parsed as a word of its own.
bool TakesValue(ARG_ACTION_E eAction)
{
    switch (eAction) {
    case ARG_TFTP:
    case ARG_FTP:
    case ARG_LOCAL:
    case ARG_CLOUD:
    case ARG_PATH:
    case ARG_USER:
    case ARG_PASSWORD:
        return true;
    default:
        return false;
    }
}

const ARG_WORD_S* FindArgWord(const char* word)
{
    // Static, since its address is returned. The row tells only the action; UPDATE_ParseArgs looks
    // up the bits again from the word in argv.
    static constexpr ARG_WORD_S kTypeRow{"", ARG_TYPE};
    for (const ARG_WORD_S& row : kArgWords)
        if (std::strcmp(row.pszWord, word) == 0)
            return &row;
    // Reached only when no fixed word matched, so a component word spelled like an option would
    // never be selected.
    return TypeWordBits(word) != 0 ? &kTypeRow : nullptr;
}

bool FirstWordAllowed(int argc, char** argv)
{
    // A bare command passes and ends up with the defaults.
    if (argc < 2)
        return true;
    // Only the first word sets a limit. The same option further along the line is not counted, and
    // a first word without a rule allows any number of words.
    for (const FIRST_WORD_RULE_S& rule : kFirstWordRules)
        if (std::strcmp(argv[1], rule.pszWord) == 0)
            return argc >= rule.iMinWords && argc <= rule.iMaxWords;
    return true;
}

// Stored quoted for the shell, so that a word with blanks or shell syntax is
// handed on as the one argument it was. A word that does not fit whole is
// left out rather than handed on cut.
void AppendPassThrough(UPDATE_PASSTHROUGH_T* text, const char* word)
{
    const UPDATE_ShellQuote quoted(word);
    // The 1 is for the blank, and the strict comparison keeps room for the terminator. With a
    // capacity of 100 and 90 characters stored, a quoted word of 8 fits (99) and one of 9 does not
    // (100). A shorter word after a skipped one may still be added.
    if (text->size() + std::strlen(quoted.c_str()) + 1 < UPDATE_PASSTHROUGH_T::kCapacity) {
        text->Append(quoted.c_str());
        text->Append(" ");
    }
}

uint16_t BoardCompMask() { return static_cast<uint16_t>(UPDATE_CurrentCompMask()); }

// The characters a value may have: its field's. A directory also leaves room
// for the "/Program.bin" the package path adds to it, so that the path
// names the package and not a cut name such as ".../Progr".
size_t ValueRoom(ARG_ACTION_E eAction)
{
    switch (eAction) {
    case ARG_TFTP:
    case ARG_FTP:
        return decltype(UPDATE_PARA_S::szRemote)::kCapacity - 1;
    case ARG_LOCAL:
    case ARG_PATH:
        // One character goes to the terminator, one to the slash and the rest to the package name.
        // With the 11 characters of "Program.bin", a field of 128 would leave 115 for the
        // directory.
        return decltype(UPDATE_PARA_S::szPath)::kCapacity - 1 - (1 + std::strlen(UPDATE_PACKAGE_NAME));
    case ARG_CLOUD:
        return decltype(UPDATE_PARA_S::szCloudUrl)::kCapacity - 1;
    case ARG_USER:
        return decltype(UPDATE_PARA_S::szUser)::kCapacity - 1;
    case ARG_PASSWORD:
        return decltype(UPDATE_PARA_S::szPassword)::kCapacity - 1;
    default:
        return 0;
    }
}

// False, after a message, for a value longer than its room. The value
// itself is not shown: it may be a password.
bool ValueFits(const char* pszOption, ARG_ACTION_E eAction, const char* pszValue)
{
    const size_t len = std::strlen(pszValue);
    // A value of exactly the permitted length passes, and so does an empty one. UPDATE_ParseArgs
    // asks this before it stores a value, so Set is not given more than the field holds.
    if (len <= ValueRoom(eAction))
        return true;
    UPDATE_LOG("update: the value of %s is %zu characters, more than the %zu it may have; refused",
               UPDATE_LogText(pszOption).c_str(), len, ValueRoom(eAction));
    return false;
}

// Sets these five fields and no others. UPDATE_ParseArgs adds bits to usUpdateType and leaves
// flags alone when their word is absent, so the caller must hand in a record that is already
// cleared.
void SetDefaults(UPDATE_PARA_S* para)
{
    // Only the version and help words assign the mode later; a line that merely names a transfer
    // keeps this value.
    para->usMode = UPDATE_MODE_USAGE;
    para->usTransType = UPDATE_TRANS_TFTP;
    para->usRebootFlag = 1;
    para->szUser.Set(UPDATE_DEFAULT_FTP_USER);
    para->szPassword.Set(UPDATE_DEFAULT_FTP_PASSWORD);
}

} // namespace

// Returns 0 when each word was understood, UPDATE_ARGS_REFUSED for a value that is too long, and
// -1 in two cases: a wrong word count, where the record holds just the defaults and no word was
// passed on, or unknown words, where the rest of the line was still parsed. The pass-through text
// is appended to, not cleared first.
int UPDATE_ParseArgs(int argc, char** argv, UPDATE_PARA_S* pstPara, UPDATE_PASSTHROUGH_T* pszPassThrough)
{
    SetDefaults(pstPara);
    if (!FirstWordAllowed(argc, argv))
        return -1;

    const uint16_t compMask = BoardCompMask();
    // Set by the words that ask for a report and by "-loop"; it keeps the updater's own bit from
    // being added after the walk.
    bool reportWord = false;
    bool unknownWord = false;
    for (int i = 1; i < argc; ++i) {
        const ARG_WORD_S* row = FindArgWord(argv[i]);
        // A value option with nothing after it cannot act; it is handed on like
        // any other unknown word.
        if (row == nullptr || (TakesValue(row->eAction) && i + 1 >= argc)) {
            AppendPassThrough(pszPassThrough, argv[i]);
            unknownWord = true;
            continue;
        }
        // The next word is taken whatever it looks like: in "-path -force" the directory is
        // "-force" and no force flag is set.
        const char* value = TakesValue(row->eAction) ? argv[++i] : nullptr;
        // Stops at once, so the record keeps what earlier words stored and must not be used as a
        // complete request.
        if (value != nullptr && !ValueFits(row->pszWord, row->eAction, value))
            return UPDATE_ARGS_REFUSED;
        switch (row->eAction) {
        case ARG_VERSION:
            // Drops the types gathered so far, but not those still to come: "program -version"
            // leaves none, while "-version program" leaves the program's bit if the board has that
            // component.
            pstPara->usUpdateType = 0;
            pstPara->usMode = UPDATE_MODE_VERSION;
            reportWord = true;
            break;
        case ARG_INNER_VERSION:
            pstPara->usUpdateType = 0;
            pstPara->usMode = UPDATE_MODE_INNER_VERSION;
            reportWord = true;
            break;
        case ARG_DEBUG:
            pstPara->usDebugFlag = 1;
            break;
        case ARG_HELP:
            pstPara->usUpdateType = 0;
            pstPara->usMode = UPDATE_MODE_USAGE;
            reportWord = true;
            break;
        case ARG_TFTP:
            pstPara->usTransType = UPDATE_TRANS_TFTP;
            pstPara->szRemote.Set(value);
            break;
        case ARG_FTP:
            pstPara->usTransType = UPDATE_TRANS_FTP;
            pstPara->szRemote.Set(value);
            break;
        case ARG_LOCAL:
            pstPara->usTransType = UPDATE_TRANS_LOCAL;
            // Puts the reboot back on, so the order matters: "-wait -local DIR" reboots and
            // "-local DIR -wait" does not.
            pstPara->usRebootFlag = 1;
            pstPara->usPathFlag = 1;
            pstPara->szPath.Set(value);
            break;
        case ARG_CLOUD:
            pstPara->usTransType = UPDATE_TRANS_CLOUD;
            pstPara->szCloudUrl.Set(value);
            break;
        case ARG_CHECK:
            pstPara->usCheckFlag = 1;
            break;
        case ARG_REBOOT:
            pstPara->usRebootFlag = 1;
            break;
        case ARG_WAIT:
            pstPara->usRebootFlag = 0;
            break;
        case ARG_FORCE:
            pstPara->usForceFlag = 1;
            break;
        case ARG_PATH:
            // Shares szPath with "-local", so the later of the two decides the directory. The
            // transfer type is left as it was.
            pstPara->usPathFlag = 1;
            pstPara->szPath.Set(value);
            break;
        case ARG_TYPE:
            // Type words add up. One for a component this board lacks is masked to nothing, yet it
            // counts as known and is not passed on. No value was taken for this action, so argv[i]
            // is still the word itself.
            pstPara->usUpdateType = static_cast<uint16_t>(pstPara->usUpdateType | (TypeWordBits(argv[i]) & compMask));
            break;
        case ARG_LOOP:
            // Changes nothing in the record by itself; its one effect is that the updater's bit is
            // not added below.
            reportWord = true;
            break;
        case ARG_USER:
            pstPara->szUser.Set(value);
            break;
        case ARG_PASSWORD:
            pstPara->szPassword.Set(value);
            break;
        case ARG_FIX:
            pstPara->usFixFlag = 1;
            break;
        case ARG_FIX_ZERO:
            // "0" and "1" act wherever they stand in the line, with or without "-fix" before them,
            // unless an option has taken them as its value.
            pstPara->usFixValue = 0;
            break;
        case ARG_FIX_ONE:
            pstPara->usFixValue = 1;
            break;
        }
    }
    // An ordinary line always includes the updater, whatever the board's mask says: "-tftp HOST
    // program" selects the program, if the board has it, and the updater.
    if (!reportWord)
        pstPara->usUpdateType = static_cast<uint16_t>(pstPara->usUpdateType | UPDATE_TYPE_UPDATER);
    return unknownWord ? -1 : 0;
}

void UPDATE_PrintUsage()
{
    const uint16_t mask = BoardCompMask();
    std::printf("Update %s\n", UPDATE_VERSION);
    std::printf("update software of device.\n\n");
    std::printf("Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n\n");
    std::printf("Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n\n");
    std::printf("PROTOCOL:\n");
    std::printf("        -tftp           load remote file with tftp protocol\n");
    std::printf("        -ftp            load remote file with  ftp protocol\n");
    std::printf("        -local          load file from local path\n");
    std::printf("        -mycloud        load file from cloud\n");
    std::printf("FILE:\n");
    std::printf("        all             update uImage, program and webctrl of device\n");
    std::printf("        uImage          update uImage  of device\n");
    std::printf("        program         update program of device\n");
    std::printf("        config          update config of device\n");
    std::printf("        u-boot          update u-boot  of device\n");
    std::printf("        activex         update activex and logo of device\n");
    if (mask & UPDATE_TYPE_SLAVE_UBOOT)
        std::printf("        slaveuboot      update slave uboot of device\n");
    if (mask & UPDATE_TYPE_SLAVE_KERNEL)
        std::printf("        slavekernel     update slave kernel of device\n");
    if (mask & UPDATE_TYPE_SLAVE_PROGRAM)
        std::printf("        slaveprogram    update slave program of device\n");
    std::printf("OPTION:\n");
    std::printf("        -username ftp username to be used\n");
    std::printf("        -password ftp password to be used\n");
    std::printf("        -reboot   reboot  device after update\n");
    std::printf("        -wait     not reboot device after update\n");
    std::printf("        -force    force update and ignore version\n");
    std::printf("        -path     path of files in tftp or ftp server\n");
    std::printf("        -help     print help\n");
    std::fflush(stdout);
}

int UPDATE_CheckRemoteAddr(const UPDATE_PARA_S* pstPara)
{
    // These two transfers do not use szRemote, so it may be empty for them.
    if (pstPara->usTransType == UPDATE_TRANS_LOCAL || pstPara->usTransType == UPDATE_TRANS_CLOUD)
        return 0;
    if (pstPara->szRemote.empty()) {
        UPDATE_PrintUsage();
        return -1;
    }
    if (UPDATE_CheckIpAddr(pstPara->szRemote.c_str()) == -1) {
        // UPDATE_CheckIpAddr returns without a message for a character that is neither digit nor
        // dot; this line reports that case as well.
        UPDATE_LOG("invalid remote address: %s\n", UPDATE_LogText(pstPara->szRemote.c_str()).c_str());
        return -1;
    }
    return 0;
}

// Accepts dotted IPv4 text only: four groups of one to three digits. A host name fails at its
// first letter. The pointer must not be null.
int UPDATE_CheckIpAddr(const char* pszAddr)
{
    int groupDigits = 0;
    int dots = 0;
    for (const char* p = pszAddr; *p != '\0'; ++p) {
        if (*p == '.') {
            // Judges the group that this dot closes, so a leading dot or two dots in a row fail
            // here with a count of 0.
            if (groupDigits == 0 || groupDigits > 3) {
                UPDATE_LOG("ip address  error(j)");
                return -1;
            }
            ++dots;
            groupDigits = 0;
        } else if (*p >= '0' && *p <= '9') {
            ++groupDigits;
        } else {
            return -1;
        }
    }
    // No dot follows the last group, so its digits are checked here. Empty text, a missing group,
    // a trailing dot and a fifth group all fail this test.
    if (dots == 3 && groupDigits >= 1 && groupDigits <= 3)
        return 0;
    UPDATE_LOG("ip address  error(i)");
    return -1;
}
