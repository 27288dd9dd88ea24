/*
 * Exit statuses and the entry points of the command-line commands. Each run_ function takes the
 * command's arguments, writes results to `out` and messages to `err`, and returns a status;
 * run_analyze can also return 128 plus an interrupting signal.
 */
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace dovella::cli {

// Exit statuses shared by every command.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;  // at least one input could not be handled
// A bad command line, refused before any input is read.
inline constexpr int EXIT_USAGE = 2;

int run_convert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_info(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_analyze(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_engine_check(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_report(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_play(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

void print_usage(std::ostream& out);

}  // namespace dovella::cli
