// The simulator's two logs, QOR_SIM_TRACE (one line per command attempt the
// card sees) and QOR_SIM_PORTLOG (one line per platform operation). Each
// line is written with one write(2) as it happens, so a killed run leaves
// them complete up to the kill.
#pragma once

#include <string>

enum SimLog { SIM_TRACE_LOG, SIM_PORT_LOG };

bool sim_log_open(SimLog log, const char* path, std::string* error);
bool sim_log_enabled(SimLog log);
void sim_log_line(SimLog log, const char* text, std::size_t length);
void sim_log_close_all();
