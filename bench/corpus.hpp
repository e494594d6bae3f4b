// The message bodies and "Alert" frames the reading benchmarks run over, built once.
#pragma once

#include <string>
#include <vector>

namespace orlenta::bench {

// Every alert kind and tier with and without the optional keys, random bodies from a fixed
// seed, and the type fixtures: the same bytes on every run.
const std::vector<std::string>& body_corpus();

// {"type":"Alert","data":row} for the row of each body of the corpus.
const std::vector<std::string>& alert_frame_corpus();

}  // namespace orlenta::bench
