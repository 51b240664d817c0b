/*
 * Program entry; all the work happens in host_main.
 */
#include "cli.h"

int main(int argc, char** argv) { return mir::host::host_main(argc, argv); }
