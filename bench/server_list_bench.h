#pragma once

#include <string>

// The list scripts at TILLORA_BENCH_LIST_CUSTOMERS customers and
// TILLORA_BENCH_LIST_CALLS calls (default 1,000,000 each), on SQLite and on
// PostgreSQL:
//   ratio server_list_memory_vs_size_<engine>: the peak growth of a
//     tillora-server process (VmHWM over VmRSS before) while eight active
//     lists load at once, over the size of one list answer; the process is
//     TILLORA_BENCH_SERVER when set, to measure another build;
//   ratio server_list_time_vs_today_<engine>: one list load as the list is
//     sent now over the same load with the answer built whole, in turns
//     (TILLORA_BENCH_LIST_ROUNDS, default 5);
// and each name without an engine for the worse of the two.
// TILLORA_BENCH_LIST_ENGINES ("sqlite", "postgres") limits the run to one
// engine. Empty when a side cannot start.
std::string ServerListLines();
