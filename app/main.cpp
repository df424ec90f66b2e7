// Tillora Customer Management: the desktop client.

#include "client_start.h"

#include <curl/curl.h>

int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int result = RunClient(argc, argv);
    curl_global_cleanup();
    return result;
}
