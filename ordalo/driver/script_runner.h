// Runs an SQL script file statement by statement: lines accumulate until a "/" line, the line
// after it may declare return variables ("#RETURN#A#B"), environment references are expanded in
// every statement line, and what is left at the end of the file is run too.
#pragma once

#include <functional>
#include <string>

namespace ordalo {

using StatementRunner = std::function<void(const std::string& statement)>;

// Hands each statement to `run`; exceptions from `run` propagate and end the script. Returns
// false when the file cannot be opened ("Errore su Apertura:" is logged and rowsRead set to -3).
bool runScript(const std::string& path, const StatementRunner& run);

}  // namespace ordalo
