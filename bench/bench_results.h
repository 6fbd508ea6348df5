// Benchmark records for the C++ bench programs: the run size (BENCH_SMOKE, BENCH_QUICK) and the
// raw samples appended to BENCH_RESULTS for bench/report.py. Single-threaded; write failures are fatal.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <json-c/json.h>
#include <string>
#include <vector>

// How big a run is: BENCH_SMOKE=1 (one tiny round, for the bench-smoke tests), BENCH_QUICK=1
// (fewer rounds), or the full run.
enum Bench_Size { BENCH_FULL, BENCH_QUICK, BENCH_SMOKE };

inline Bench_Size Bench_Size_From_Env()
{
    const char *smoke = getenv("BENCH_SMOKE"), *quick = getenv("BENCH_QUICK");
    if (smoke && strcmp(smoke, "1") == 0)
        return BENCH_SMOKE;
    if (quick && strcmp(quick, "1") == 0)
        return BENCH_QUICK;
    return BENCH_FULL;
}

// Picks the value for the run size.
inline int Bench_Pick(Bench_Size size, int full, int quick, int smoke)
{
    return size == BENCH_SMOKE ? smoke : size == BENCH_QUICK ? quick : full;
}

// Appends one record (see bench/report.py) to the BENCH_RESULTS file; nothing when it is
// unset. goal is "" or a comparison with the median such as "< 2".
inline void Bench_Emit(const char *section, const std::string &label, const char *unit,
                       const std::vector<double> &samples, bool p99, const char *goal)
{
    const char *path = getenv("BENCH_RESULTS");
    if (!path || !*path)
        return;
    json_object *record = json_object_new_object();
    json_object_object_add(record, "section", json_object_new_string(section));
    json_object_object_add(record, "label", json_object_new_string(label.c_str()));
    json_object_object_add(record, "unit", json_object_new_string(unit));
    json_object *list = json_object_new_array();
    for (double x : samples)
        json_object_array_add(list, json_object_new_double(x));
    json_object_object_add(record, "samples", list);
    if (p99)
        json_object_object_add(record, "p99", json_object_new_boolean(1));
    if (goal && *goal)
        json_object_object_add(record, "goal", json_object_new_string(goal));
    FILE *f = fopen(path, "ae");
    if (!f || fprintf(f, "%s\n", json_object_to_json_string_ext(record, JSON_C_TO_STRING_PLAIN)) < 0 ||
        fclose(f) != 0) {
        fprintf(stderr, "cannot append to %s\n", path);
        exit(1);
    }
    json_object_put(record);
}

// The median and the 99th percentile (nearest rank) for the program's own printout.
struct Bench_Figures {
    double median, p99;
};

inline Bench_Figures Bench_Summarize(std::vector<double> samples)
{
    if (samples.empty())
        return {0, 0};
    std::sort(samples.begin(), samples.end());
    size_t n = samples.size();
    double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    size_t rank = (size_t)std::ceil(0.99 * (double)n);
    return {median, samples[rank > 0 ? rank - 1 : 0]};
}
