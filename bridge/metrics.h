// GET /metrics: the bridge's figures in the Prometheus text format (version 0.0.4): per
// camera what came in, what went out, who watches, how the link fares; and the process's own
// CPU, memory, descriptors and threads under the names Prometheus's clients use.
#pragma once
#include <string>

struct Bridge;

inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// The whole exposition. Any thread.
std::string MetricsText(Bridge* bridge);
