#include "lib/run.h"

int main() { return quorin::run(); }
