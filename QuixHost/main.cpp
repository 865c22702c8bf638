#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("quix-native-host 1.0.0 (Quix behavior reference 0.85.1)\n", stdout);
            return 0;
        }
    }
    std::fputs("quix-native-host: the protocol service is not built yet\n", stderr);
    return 70;
}
