/*
 * Runs the driver and turns a SystemExit or another exception into the exit code.
 */
#include "installer/driver/driver.h"

int main(int argc, char** argv) {
    try {
        driver::run(argc, argv);
    } catch (const driver::SystemExit& e) {
        return e.code;
    } catch (...) {
        driver::lastResort();
        return 1;
    }
}
