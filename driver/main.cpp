/*
 * Hands the command line to driver::runMain() and returns its result.
 */
#include "driver/Run.h"

int main(int argc, char** argv)
{
    return driver::runMain(argc, argv);
}
