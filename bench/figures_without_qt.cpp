// The command-line figures alone, in a program that does not link Qt: the yardstick that shows what
// `tarvimo --snapshot` and `--watch` cost apart from loading the window's libraries.
#include "cli/CommandLine.h"

int main(int argc, char** argv) {
    return tarvimo::cli::Main(argc, argv);
}
