/*
 * Program entry point: passes argc and argv to quorin::run, then returns 0.
 */
#include "desktop/run.h"

int main(int argc, char** argv) { quorin::run(argc, argv); }
