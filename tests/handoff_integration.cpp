#include "runner/case_table.hpp"
int main(int argc, char** argv) { return runner::run_main(argc, argv, {}); }
