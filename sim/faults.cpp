// The fault layer. A frame command is one command letter at one address;
// its attempts in a row are counted until one succeeds, for `fail` and
// `nak`. Fault decisions are made once the address has arrived, with a
// splitmix64 generator seeded from `seed`, and are this layer's own: it
// reads where the card stands, spoils bytes on the line itself, and hands
// the card its verdict with every byte.
#include "sim/faults.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/settings.h"
#include "sim/card.h"
#include "sim/protocol.h"

namespace {

struct Streak {
    std::uint8_t letter = 0;
    std::uint16_t address = 0;
    std::uint32_t failures = 0;  // failed attempts in a row at this command
    bool open = false;
};

// For give_up: the attempts in a row at one command as the host sent it
// (letter 0 while no command has arrived), whatever the card made of them,
// and the selects in a row that carried no command. A frame the host has
// taken ends the row: where the binding reports its pause after a frame,
// that pause; elsewhere the card's own good answer.
struct Tries {
    std::uint8_t letter = 0;
    std::uint16_t address = 0;
    std::uint32_t count = 0;
    bool frame_ended = true;
};

struct AttemptFaults {
    // What the host has sent in this attempt, as the line carries it: with
    // no card in the adapter nothing else counts the bytes.
    unsigned sent = 0;
    std::uint8_t sent_letter = 0;
    bool address_sent = false;
    std::uint16_t address = 0;
    unsigned clocked = 0;  // every byte of this select, also past a command's end
    bool counted = false;
    LineVerdict verdict;  // what the card hears of this layer's decisions
    bool flip = false;
    unsigned flip_byte = 0;
    std::uint8_t flip_mask = 0;
};

// The fault layer's state, for the one simulated card of the process.
struct Layer {
    SimFaults config;
    std::uint64_t random_state = 0;
    Streak streak;
    Tries tries;
    std::uint32_t empty_selects = 0;
    bool pauses_reported = false;
    AttemptFaults attempt;
};
// Constant-initialised, as the other pieces: a fake machine may start the
// card before the program's dynamic initialisation.
constinit Layer layer;

std::uint64_t next_random() {
    layer.random_state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = layer.random_state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double next_unit() { return static_cast<double>(next_random() >> 11) * (1.0 / 9007199254740992.0); }

void decide(std::uint8_t letter) {
    if (!(layer.streak.open && layer.streak.letter == letter && layer.streak.address == layer.attempt.address)) {
        layer.streak = Streak{letter, layer.attempt.address, 0, true};
    }
    layer.attempt.counted = true;
    const std::uint32_t index = layer.streak.failures;
    bool flip = index < layer.config.fail;
    if (layer.config.flip > 0.0 && next_unit() < layer.config.flip) flip = true;
    if (flip) {
        layer.attempt.flip = true;
        layer.attempt.flip_byte = static_cast<unsigned>(next_random() % SIM_FRAME_BYTES);
        layer.attempt.flip_mask = static_cast<std::uint8_t>(1U << (next_random() % 8));
    }
    if (index < layer.config.nak) layer.attempt.verdict.refused = true;
}

bool parse_count(const std::string& text, std::uint32_t* value) {
    unsigned long long n = 0;
    if (!decimal_of(text, 0xFFFFFFFFULL, &n)) return false;
    *value = static_cast<std::uint32_t>(n);
    return true;
}

bool parse_item(const Setting& item, SimFaults* faults, std::string* error) {
    const std::string& key = item.key;
    const bool has_value = item.has_value;
    const std::string& value = item.value;
    const auto bad_value = [&]() {
        *error = "bad value '" + value + "' for '" + key + "'";
        return false;
    };
    for (const auto& [word, flag] :
         {std::pair{"nocard", &faults->nocard}, std::pair{"third_party", &faults->third_party},
          std::pair{"half", &faults->half}}) {
        if (key != word) continue;
        if (has_value) {
            *error = "'" + key + "' takes no value";
            return false;
        }
        *flag = true;
        return true;
    }
    if (!has_value) {
        *error = key.empty() ? "empty item" : "'" + key + "' needs a value";
        return false;
    }
    if (key == "seed") {
        unsigned long long seed = 0;
        if (!decimal_of(value, ~0ULL, &seed)) return bad_value();
        faults->seed = seed;
        return true;
    }
    if (key == "flip" || key == "weak") {
        if (value.empty() || !(value[0] == '.' || (value[0] >= '0' && value[0] <= '9'))) return bad_value();
        char* end = nullptr;
        const double p = std::strtod(value.c_str(), &end);
        if (*end != '\0' || !(p >= 0.0 && p <= 1.0)) return bad_value();
        (key == "flip" ? faults->flip : faults->weak) = p;
        return true;
    }
    std::uint32_t* count = key == "fail"         ? &faults->fail
                           : key == "nak"        ? &faults->nak
                           : key == "ack_delay"  ? &faults->ack_delay
                           : key == "give_up"    ? &faults->give_up
                           : key == "kill_after" ? &faults->kill_after
                                                 : nullptr;
    if (count == nullptr) {
        *error = "unknown key '" + key + "'";
        return false;
    }
    if (!parse_count(value, count)) return bad_value();
    if ((count == &faults->give_up || count == &faults->kill_after) && *count == 0) return bad_value();
    return true;
}

bool gave_up = false;  // the lines released at the exit end a select again

void kill_this_process() { std::raise(SIGKILL); }
void (*kill_action)() = kill_this_process;

// As the card stores the frame kill_after names: the run is killed, once.
void kill_where_asked() {
    if (layer.config.kill_after == 0 || card_writes_stored() != layer.config.kill_after) return;
    layer.config.kill_after = 0;
    kill_action();
}

// The run ends where give_up says so, with one line naming the command the
// host kept sending (or that none came) and the limit.
[[noreturn]] void give_up_now() {
    gave_up = true;
    const unsigned limit = layer.config.give_up;
    if (layer.tries.letter == 0) {
        std::fprintf(stderr, "qor: simulated card: gave up after %u failed attempts in a row with no command\n", limit);
    } else if (layer.tries.letter >= 0x21 && layer.tries.letter < 0x7F) {
        std::fprintf(stderr, "qor: simulated card: gave up on %c %u after %u failed attempts in a row\n",
                     layer.tries.letter, static_cast<unsigned>(layer.tries.address), limit);
    } else {
        std::fprintf(stderr, "qor: simulated card: gave up on command 0x%02x %u after %u failed attempts in a row\n",
                     layer.tries.letter, static_cast<unsigned>(layer.tries.address), limit);
    }
    std::exit(SIM_EXIT_GAVE_UP);
}

// A command has arrived on the line: the (N+1)-th try in a row at it ends
// the run before the card answers it.
void count_try(std::uint8_t letter, std::uint16_t address) {
    layer.empty_selects = 0;
    if (layer.tries.frame_ended || layer.tries.letter != letter || layer.tries.address != address) {
        layer.tries = Tries{letter, address, 0, false};
    }
    if (layer.config.give_up != 0 && ++layer.tries.count > layer.config.give_up) give_up_now();
}

// One more select in a row that carried no command.
void count_empty_select() {
    if (layer.config.give_up == 0 || ++layer.empty_selects < layer.config.give_up) return;
    layer.tries.letter = 0;
    give_up_now();
}

// A select has ended; one that carried no command counts on its own.
void count_select(bool ok) {
    if (gave_up) return;
    if (!layer.pauses_reported && ok) layer.tries.frame_ended = true;
    if (!layer.attempt.address_sent) count_empty_select();
}

// A host that keeps clocking after a command has ended, without releasing
// the card, sends nothing the card takes: each further run of bytes as long
// as the longest command counts as a select that carried no command.
void count_overrun() {
    if (gave_up || ++layer.attempt.clocked <= READ_END || (layer.attempt.clocked - READ_END) % READ_END != 0) return;
    count_empty_select();
}

}  // namespace

void sim_set_kill_action(void (*action)()) { kill_action = action; }

bool sim_parse_faults(const char* text, SimFaults* faults, std::string* error) {
    *faults = SimFaults{};
    const std::string all = text;
    if (all.empty()) return true;
    for (const Setting& item : settings_of(all)) {
        if (!parse_item(item, faults, error)) return false;
    }
    return true;
}

void faults_configure(const SimFaults& faults) {
    layer.config = faults;
    card_set_kind(CardKind{faults.third_party, faults.half, faults.weak, faults.seed});
    layer.random_state = faults.seed;
    layer.streak = Streak{};
    layer.tries = Tries{};
    layer.empty_selects = 0;
    layer.attempt = AttemptFaults{};
}

const SimFaults& faults_in_force() { return layer.config; }

void faults_begin() {
    layer.attempt = AttemptFaults{};
    if (!layer.config.nocard) card_begin();
}

std::uint8_t faults_answer() {
    if (layer.config.nocard) return SIM_UNDRIVEN;
    std::uint8_t answer = card_answer();
    if (layer.attempt.flip && card_command_letter() == CARD_READ &&
        card_position() + 1 == READ_DATA + layer.attempt.flip_byte) {
        answer ^= layer.attempt.flip_mask;  // the card's byte arrives wrong
        layer.attempt.verdict.spoilt = true;
    }
    return answer;
}

bool faults_take(std::uint8_t in_byte) {
    count_overrun();
    const unsigned p = layer.config.nocard ? ++layer.attempt.sent : card_position() + 1;
    if (p == POS_COMMAND) layer.attempt.sent_letter = in_byte;
    if (p == POS_ADDRESS_HIGH) layer.attempt.address = static_cast<std::uint16_t>(in_byte << 8);
    if (p == POS_ADDRESS_LOW) {
        layer.attempt.address = static_cast<std::uint16_t>(layer.attempt.address | in_byte);
        layer.attempt.address_sent = true;
        count_try(layer.attempt.sent_letter, layer.attempt.address);
        const std::uint8_t letter = layer.config.nocard ? 0 : card_command_letter();
        if (letter != 0) decide(letter);
    }
    if (layer.config.nocard) return false;
    if (layer.attempt.flip && card_command_letter() == CARD_WRITE && p == WRITE_DATA + layer.attempt.flip_byte) {
        in_byte ^= layer.attempt.flip_mask;  // the card receives a wrong byte
    }
    const bool acknowledged = card_take(in_byte, layer.attempt.verdict);
    kill_where_asked();
    return acknowledged;
}

void faults_lost_byte() { layer.attempt.verdict.spoilt = true; }

void faults_end() {
    const bool ok = !layer.config.nocard && card_end(layer.attempt.verdict);
    if (layer.attempt.counted) {
        if (ok) {
            layer.streak.open = false;
        } else {
            ++layer.streak.failures;
        }
    }
    count_select(ok);
}

void faults_pauses_reported() { layer.pauses_reported = true; }

void faults_card_in_slot(bool present) { layer.config.nocard = !present; }

void faults_frame_paused() { layer.tries.frame_ended = true; }
