// Command-line options of the kit and the tool: KNOBs register themselves during static
// initialisation, before any main runs, so the registry must not depend on construction order.
#include "kit/kit.h"
#include "kit/services/diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

// Function-local so that a KNOB constructed in any translation unit finds it already built.
std::vector<KNOB_BASE*>& registry()
{
    static std::vector<KNOB_BASE*> knobs;
    return knobs;
}

// Compares with the full name, prefix included, and gives the earliest registered match, or null
// when there is none.
KNOB_BASE* findKnob(const std::string& name)
{
    for (KNOB_BASE* knob : registry())
        if (knob->Name() == name)
            return knob;
    return nullptr;
}

// Base 0 lets the text choose its notation: "0x10" is 16 and "010" is 8. On false, value is left
// unwritten.
bool parseInteger(const std::string& text, long long low, long long high, long long* value)
{
    // strtoll turns empty text into 0 without an error, so it has to be refused here.
    if (text.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success; an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 0);
    // The check of end refuses trailing text, as in "12k".
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

}  // namespace

// The registry holds a bare pointer to this object, which the destructor takes out again.
KNOB_BASE::KNOB_BASE(KNOB_MODE mode, const std::string& family, const std::string& name,
                     const std::string& default_value, const std::string& purpose, const std::string& prefix,
                     bool takes_value)
    : mode_(mode), family_(family), name_(prefix + name), default_value_(default_value), purpose_(purpose),
      takes_value_(takes_value)
{
    registry().push_back(this);
}

// The registry is still alive here for a static KNOB: it was built during that KNOB's constructor,
// and statics are destroyed in reverse order of completion.
KNOB_BASE::~KNOB_BASE()
{
    auto& knobs = registry();
    knobs.erase(std::remove(knobs.begin(), knobs.end(), this), knobs.end());
}

std::string KNOB_BASE::StringKnobSummary()
{
    std::string summary;
    for (const KNOB_BASE* knob : registry())
        summary += "-" + knob->Name() + "  [default " + knob->DefaultValue() + "]\n\t" + knob->Purpose() + "\n";
    return summary;
}

template <> bool KNOB<std::string>::Parse(const std::string& text)
{
    value_ = text;
    return true;
}

// A refused text leaves value_ as it was. PIN_Init relies on that when it tries the next word on a
// flag.
template <> bool KNOB<bool>::Parse(const std::string& text)
{
    if (text == "1" || text == "true")
        value_ = true;
    else if (text == "0" || text == "false")
        value_ = false;
    else
        return false;
    return true;
}

// The test for a minus sign refuses "-0", which would pass the range check as 0. Empty text is
// left to parseInteger.
template <> bool KNOB<UINT32>::Parse(const std::string& text)
{
    long long value;
    if (text[0] == '-' || !parseInteger(text, 0, UINT32_MAX, &value))
        return false;
    value_ = static_cast<UINT32>(value);
    return true;
}

template <> bool KNOB<INT32>::Parse(const std::string& text)
{
    long long value;
    if (!parseInteger(text, INT32_MIN, INT32_MAX, &value))
        return false;
    value_ = static_cast<INT32>(value);
    return true;
}

// Only a bool option can stand without a value, which is what the last argument to KNOB_BASE says.
template <typename T>
KNOB<T>::KNOB(KNOB_MODE mode, const std::string& family, const std::string& name, const std::string& default_value,
              const std::string& purpose, const std::string& prefix)
    : KNOB_BASE(mode, family, name, default_value, purpose, prefix, !std::is_same<T, bool>::value), value_()
{
    // Since a bad default ends the process here, PIN_Init can parse the defaults again without
    // looking at the result.
    KIT_REQUIRE(Parse(default_value), "KNOB constructor", "a default value of the option's type");
}

// The constructor is defined in this file, so other files can link only with the types
// instantiated here.
template class KNOB<std::string>;
template class KNOB<bool>;
template class KNOB<UINT32>;
template class KNOB<INT32>;

namespace {
KNOB<bool> help_knob(KNOB_MODE_OVERWRITE, "kit", "h", "0", "Print this help message");
}

// Every option starts from its default, so each call sees only its own command line.
bool PIN_Init(int argc, char* argv[])
{
    KIT_REQUIRE(argc >= 1 && argv, "PIN_Init", "the argument count and vector given to main");
    for (KNOB_BASE* knob : registry())
        knob->Parse(knob->DefaultValue());
    std::map<KNOB_BASE*, std::string> given;  // write-once options and their first value

    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // Takes off a single dash: "-skip" looks up "skip", while "--skip" looks up "-skip".
        std::string name = word.size() > 1 && word[0] == '-' ? word.substr(1) : "";
        KNOB_BASE* knob = findKnob(name == "help" ? "h" : name);
        if (!knob) {
            kit::warn("unknown option " + word + "; see -h for the options");
            return true;
        }
        // A flag alone means "1". It takes the next word only if that parses as a bool: "-v 0"
        // sets v to false, while in "-v -x" the word -x stays for the next round.
        std::string value = "1";
        if (knob->TakesValue()) {
            // The next word is the value whatever it looks like, so "-n -5" gives -5 to n.
            if (i + 1 == argc) {
                kit::warn("option " + word + " needs a value");
                return true;
            }
            value = argv[++i];
        } else if (i + 1 < argc && knob->Parse(argv[i + 1])) {
            value = argv[++i];
        }
        if (!knob->Parse(value)) {
            kit::warn("option " + word + " does not accept the value \"" + value + "\"");
            return true;
        }
        // emplace keeps the first value, and later ones are compared as text: repeating "16" is
        // accepted, but "16" and then "0x10" ends the process.
        if (knob->Mode() == KNOB_MODE_WRITEONCE) {
            auto first = given.emplace(knob, value).first;
            if (first->second != value)
                kit::fatal("option " + word + " may be given once, but has the values \"" + first->second +
                           "\" and \"" + value + "\"; give it one value");
        }
    }
    // True is also what the mistakes above return, so the caller cannot tell them from a request
    // for help.
    return help_knob.Value();
}
