// The stand-in vesk CLI: the commands, switches and hand-off behaviour the suite relies on.
#include "stand_in/cli.hpp"

int main(int argc, char** argv) { return stand_in::main_with(argc, argv, stand_in::run_cli); }
