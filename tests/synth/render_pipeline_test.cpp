// The pipeline that renders a song's machines side by side: whatever the
// number of threads, each task sees its inputs of the same span and its own
// state of the span before, spans begin no further ahead than their
// generations allow, and stop() completes exactly the spans begun.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "RenderPipeline.h"

namespace {

constexpr int generations = 3;

// Tasks 0 ... 5: 1 and 2 read 0; 3 reads 1 and 2; 4 reads 0 alone; 5 (the
// last) reads 3 and 4. Each keeps a running state from span to span and
// writes a value per generation that depends on its inputs' values.
struct Graph {
    std::vector<std::vector<int>> dependencies = {{}, {0}, {0}, {0, 1, 2}, {0}, {0, 3, 4}};
    uint64_t spans;
    std::vector<uint64_t> state = std::vector<uint64_t>(6, 1);
    std::vector<std::vector<uint64_t>> values =
        std::vector<std::vector<uint64_t>>(generations, std::vector<uint64_t>(6));
    std::atomic<uint64_t> released{0};  // spans below this one are released
    std::atomic<bool> aheadOfRelease{false};

    explicit Graph(uint64_t spanCount) : spans(spanCount) {}

    bool run(int task, uint64_t span) {
        std::vector<uint64_t>& value = values[span % generations];
        if (task == 0 && span >= released.load() + generations) aheadOfRelease = true;
        uint64_t x = span + 1;
        for (const int d : dependencies[std::size_t(task)]) x = x * 1000003u + value[std::size_t(d)];
        state[std::size_t(task)] = state[std::size_t(task)] * 6364136223846793005u + x;
        value[std::size_t(task)] = state[std::size_t(task)];
        return task != 0 || span + 1 < spans;
    }
};

// The last task's value of every span, the tasks run one after another.
std::vector<uint64_t> inOrder(uint64_t spans) {
    Graph graph(spans);
    std::vector<uint64_t> out;
    for (uint64_t span = 0; span < spans; ++span) {
        for (int task = 0; task < 6; ++task) graph.run(task, span);
        out.push_back(graph.values[span % generations][5]);
    }
    return out;
}

TEST(RenderPipeline, EveryThreadCountGivesTheOrderOfOneThread) {
    const std::vector<uint64_t> expected = inOrder(200);
    for (const int workers : {0, 1, 3, 7}) {
        Graph graph(200);
        RenderPipeline pipeline(
            graph.dependencies, generations, [&graph](int t, uint64_t s) { return graph.run(t, s); }, 0, workers);
        std::vector<uint64_t> out;
        for (uint64_t span = 0; pipeline.waitFor(span); ++span) {
            out.push_back(graph.values[span % generations][5]);
            graph.released = span + 1;
            pipeline.release(span);
        }
        EXPECT_EQ(out, expected) << workers << " workers";
        EXPECT_FALSE(graph.aheadOfRelease) << workers << " workers";
    }
}

TEST(RenderPipeline, StopCompletesTheSpansBegunAndNoMore) {
    for (const int workers : {0, 2}) {
        Graph graph(1000);
        RenderPipeline pipeline(
            graph.dependencies, generations, [&graph](int t, uint64_t s) { return graph.run(t, s); }, 0, workers);
        ASSERT_TRUE(pipeline.waitFor(0));
        graph.released = 1;
        pipeline.release(0);
        pipeline.stop();
        // Spans 0 ... 3 at most can have begun (three generations past span 0).
        uint64_t begun = 1;
        while (pipeline.waitFor(begun)) ++begun;
        EXPECT_LE(begun, 4u) << workers << " workers";
        EXPECT_FALSE(pipeline.waitFor(begun + 5));
        // Every task ran every begun span: the values are those of one thread.
        const std::vector<uint64_t> expected = inOrder(begun);
        EXPECT_EQ(graph.values[(begun - 1) % generations][5], expected.back()) << workers << " workers";
    }
}

}  // namespace
