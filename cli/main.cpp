#include <cstdio>

int main() {
    std::puts("tabrova-cli");
    return 0;
}
