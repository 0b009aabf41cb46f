// Choosing the back end: QOR_LINK is "NAME" or "NAME:ARGUMENT"; unset or
// empty, the table's first (the simulated card on Linux, the sound board on
// a PC-9801). QOR_VERIFY is read here alone.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/shared.h"
#include "link/backend.h"
#include "link/frame.h"
#include "link/session.h"

namespace {

// Takes the whole chosen text, argument included, so the message shows the setting as it was
// given.
[[noreturn]] void refuse(const std::string& chosen, const std::string& why) {
    backend_refuse("QOR_LINK=" + chosen, why);
}

}  // namespace

void backend_refuse(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "qor: %s: %s\n", what.c_str(), why.c_str());
    std::exit(EXIT_SETUP);
}

void backend_no_card(const std::string& what) {
    std::fprintf(stderr, "qor: %s: no card in the reader\n", what.c_str());
    std::exit(EXIT_LINK_LOST);
}

// The list is built on the first call and kept in a static string, so the returned pointer stays
// valid and later calls only hand it back.
const char* link_names() {
    static std::string names;
    if (names.empty()) {
        for (unsigned i = 0; i < LINK_BACKEND_COUNT; ++i)
            names += (i == 0 ? "" : ", ") + std::string(LINK_BACKENDS[i]->name);
    }
    return names.c_str();
}

const std::string& link_chosen() { return link_session().chosen; }

VerifyChoice link_verify_choice() {
    const char* verify = std::getenv("QOR_VERIFY");
    if (verify == nullptr || *verify == '\0') return VERIFY_UNSET;
    if (std::strcmp(verify, "1") == 0) return VERIFY_ON;
    if (std::strcmp(verify, "0") == 0) return VERIFY_OFF;
    std::fprintf(stderr, "qor: QOR_VERIFY=%s: 1 (read each written frame back) or 0\n", verify);
    std::exit(EXIT_SETUP);
}

void link_start(const char* given, LinkSession* session) {
    const char* set = given != nullptr ? given : std::getenv("QOR_LINK");
    const std::string chosen = set != nullptr && *set != '\0' ? set : LINK_BACKENDS[0]->name;
    session->chosen = chosen;
    const std::size_t colon = chosen.find(':');
    const std::string name = chosen.substr(0, colon);
    const std::string argument = colon == std::string::npos ? "" : chosen.substr(colon + 1);
    session->verify = link_verify_choice() == VERIFY_ON;
    for (unsigned i = 0; i < LINK_BACKEND_COUNT; ++i) {
        if (name == LINK_BACKENDS[i]->name) {
            session->backend = LINK_BACKENDS[i];
            link_use(session);
            session->backend->start(session->backend->state, argument.c_str());
            return;
        }
    }
    for (unsigned i = 0; i < LINK_MISSING_COUNT; ++i) {
        if (name == LINK_MISSING[i].name)
            refuse(chosen, std::string("not built into this qor: ") + LINK_MISSING[i].why);
    }
    refuse(chosen, std::string("no such link (this qor has ") + link_names() + ")");
}
