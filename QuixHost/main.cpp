#include "HostEntry.h"

int main(int argc, char** argv)
{
    return quix::runHost(argc, argv);
}
