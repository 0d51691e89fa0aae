// The wallet tool's entry point. The commands arrive with the wallet core; until then
// the program only says what it is.
#include <cstdio>

int main(int argc, char* argv[])
{
    std::fputs("tolvamere-wallet: offline tool for Tolvamere wallet files (commands not built yet)\n", stdout);
    return argc > 1 ? 1 : 0;
}
