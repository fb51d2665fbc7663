#include <iostream>

#include "InstallerInfo.h"

int main(int argc, char** argv) {
    std::cout << driver::version() << std::endl;
    return 0;
}
