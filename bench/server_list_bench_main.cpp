// The list benchmark alone (scripts/bench runs it with all the others).

#include "server_list_bench.h"

#include <curl/curl.h>

#include <iostream>

int main()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string lines = ServerListLines();
    std::cout << lines;
    return lines.empty() ? 1 : 0;
}
