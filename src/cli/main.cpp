// dovella-cli: the scripting face of Dovella. One file per command.
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"

namespace dovella::cli {

// The one help text, printed to standard output when asked for and to standard error after a usage
// mistake. The phase bounds it gives follow from 361 points on 19x19: 14% is 50.5, so the opening
// covers moves 1-50, and 40% is 144.4, so the midgame runs from 51 to 144.
void print_usage(std::ostream& out) {
  out << "Usage: dovella-cli COMMAND [OPTIONS] [FILES]\n"
         "       dovella-cli --version | --help\n"
         "\n"
         "Commands:\n"
         "  convert IN [-o OUT]     Read a game record (SGF, NGF or GIB, chosen by the file\n"
         "                          name; the text encoding is detected) and write it as\n"
         "                          UTF-8 SGF to OUT, or to standard output without -o.\n"
         "  info [--json] [--replay] [--lang CODE] FILE...\n"
         "                          For each file print board size, komi, rules, handicap,\n"
         "                          player names and ranks, result, number of nodes, length\n"
         "                          of the main line and number of branch points. With\n"
         "                          --json, one JSON object per file, one per line. With\n"
         "                          --replay, also play out the main line under the rules and\n"
         "                          print the final position and the prisoners (stones taken\n"
         "                          of each colour); an illegal stored move fails that file.\n"
         "                          When the main line ends in two passes, the end of the\n"
         "                          game is shown in the language given by --lang (en, jp).\n"
         "  analyze IN... [-o OUT | --suffix S] [--visits N] [--fast] [--save-analysis]\n"
         "          [--feedback] [--marks] [--katago PATH --model FILE --config FILE]\n"
         "          [--engine-timeout SECONDS]\n"
         "                          Analyse every node of each game with the engine (the\n"
         "                          configured one, or the one given) and save it as SGF: to\n"
         "                          OUT, or beside the input with S (default \"-analyzed\")\n"
         "                          before the extension \".sgf\". --visits sets the visits of\n"
         "                          each node, --fast uses the fast visits. --feedback saves the\n"
         "                          generated comments on moves that lost points, --marks\n"
         "                          marks the top move (MA) and the other good moves (SQ) where\n"
         "                          there is a comment, --save-analysis keeps the analysis in the\n"
         "                          file so that analysing it again asks the engine nothing.\n"
         "                          Progress goes to standard error. When the engine gives no\n"
         "                          analysis for some nodes the game is saved without it and\n"
         "                          the file counts as failed; so it does when the engine shows\n"
         "                          no sign of life for SECONDS (default: the engine setting\n"
         "                          no_answer_timeout, 120). Ctrl-C stops the engine and\n"
         "                          leaves the game being analysed unwritten (exit status 130).\n"
         "  report GAME... [--json] [--phase all|opening|midgame|endgame]\n"
         "         [--analyze [--visits N]]\n"
         "                          For each analysed game (saved with analyze --save-analysis, or\n"
         "                          analysed first with --analyze the way analyze does it, which\n"
         "                          also takes analyze's engine options) print per player the\n"
         "                          name and rank of the record, the number of moves judged,\n"
         "                          accuracy, mean point loss, how often the move was the\n"
         "                          engine's top move and one of its good choices (top 5), the\n"
         "                          complexity of the positions, and the moves by points lost in\n"
         "                          the classes of trainer/eval_thresholds, along the main line.\n"
         "                          --phase counts only the moves of one phase, by move number as\n"
         "                          a share of the board's points: opening below 14% (moves 1-50\n"
         "                          on 19x19), midgame 14% to 40% (51-144), endgame from 40%; all\n"
         "                          (the default) counts every move. With --json, one JSON object\n"
         "                          per file, one per line. A record without analysis fails.\n"
         "  engine-check [--katago PATH --model FILE --config FILE] [--visits N]\n"
         "               [--timeout SECONDS] [--verbose]\n"
         "                          Start the analysis engine the configuration names (or the\n"
         "                          one given), ask it about an empty 19x19 board and print\n"
         "                          the command line, how long start-up and the first answer\n"
         "                          took, the top moves, and any error with its code. Exit\n"
         "                          status 0 only when an answer arrived.\n"
         "  play [--black P] [--white P] [--size N] [--komi K] [--moves \"D4 Q16 ...\"]\n"
         "       [--black-option KEY=VALUE]... [--white-option KEY=VALUE]...\n"
         "       [--visits N] [--max-moves N] [--seed N] [--verbose]\n"
         "                          Play a game through the program's own controller with the\n"
         "                          built-in engine: P is human (the default) or any computer\n"
         "                          strategy (ai:default, ai:p:rank, ai:scoreloss, ...), whose\n"
         "                          settings come from the configuration's \"ai\" section and\n"
         "                          --black-option/--white-option for this game only\n"
         "                          (--white-option kyu_rank=8). --seed makes the strategies'\n"
         "                          random choices repeatable. The moves are the humans',\n"
         "                          in turn (GTP points or pass); the computer answers each\n"
         "                          and, when nobody else plays, plays on until the game ends\n"
         "                          or --max-moves (default 1000). --visits sets the engine's\n"
         "                          visits (default 50). Prints the game as SGF; an illegal\n"
         "                          move stops with its reason (exit status 1).\n"
         "  help, --help, -h        Show this text.\n"
         "\n"
         "A file that cannot be read prints one line \"FILE: message\" on standard error and\n"
         "the other files are still handled.\n"
         "\n"
         "Exit status: 0 when every file was handled, 1 when any file failed, 2 for a usage\n"
         "error.\n";
}

}  // namespace dovella::cli

int main(int argc, char** argv) {
  using namespace dovella::cli;
  // Drops argv[0], the program's own name, so args holds only the command and its options.
  std::vector<std::string> args(argv + 1, argv + argc);
  // With no command at all, the usage goes to standard error and the exit status is a usage error.
  if (args.empty()) {
    print_usage(std::cerr);
    return EXIT_USAGE;
  }
  std::string command = args.front();
  // The command word is removed, so each run_ function sees only its own options and files.
  args.erase(args.begin());
  // The batch commands print through iostreams only; unsynchronised streams write much faster.
  if (command == "info" || command == "convert") std::ios::sync_with_stdio(false);
  // Help and version are checked before dispatch, so "help", "--help" and "-h" each work as the
  // command word.
  if (command == "help" || command == "--help" || command == "-h") {
    print_usage(std::cout);
    return EXIT_OK;
  }
  if (command == "--version" || command == "-V") {
    std::cout << "dovella-cli " << DOVELLA_VERSION << '\n';
    return EXIT_OK;
  }
  // Each command writes results to standard output and problems to standard error, and its return
  // value becomes the process exit status.
  if (command == "convert") return run_convert(args, std::cout, std::cerr);
  if (command == "info") return run_info(args, std::cout, std::cerr);
  if (command == "analyze") return run_analyze(args, std::cout, std::cerr);
  if (command == "engine-check") return run_engine_check(args, std::cout, std::cerr);
  if (command == "play") return run_play(args, std::cout, std::cerr);
  if (command == "report") return run_report(args, std::cout, std::cerr);
  // An unknown command prints its message, a blank line and the usage, all on standard error.
  std::cerr << "dovella-cli: unknown command '" << command << "'\n\n";
  print_usage(std::cerr);
  return EXIT_USAGE;
}
