// Frame coding on one core: sender encode rate and receiver decode rate in frames per second,
// and the bytes a file costs on the wire for each block size the transfers use.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "vkt/link/frame_link.h"
#include "vkt/link/frames.h"
#include "vkt/link/memory_line.h"

namespace {

using namespace vkt;
using Bytes = std::vector<uint8_t>;

constexpr int kPreamble = 7;  // FFCount default

Bytes RandomBytes(size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

Bytes Encoded(const Bytes& payload, FrameCheck check, std::span<const uint8_t> trailing = {}) {
  Bytes out;
  EncodeFrame(payload, check, 0, kPreamble, trailing, out);
  return out;
}

// A programming block of the given size (data frame with the transfer mark).
Bytes ProgrammingBlock(int size) { return DataBlockPayload(frame::kData, 4, 2, 17, RandomBytes(size)); }
// A download block as a vehicle sends it (264 data bytes).
Bytes DownloadBlock() {
  Bytes p(7 + 264);
  const Bytes head{frame::kBlock, 4, 2, 0, 17, 0x01, 0x08};
  std::copy(head.begin(), head.end(), p.begin());
  const Bytes data = RandomBytes(264);
  std::copy(data.begin(), data.end(), p.begin() + 7);
  return p;
}

void BM_EncodeDataBlock(benchmark::State& state) {
  const Bytes payload = ProgrammingBlock(static_cast<int>(state.range(0)));
  const uint8_t mark = frame::kTransferMark;
  Bytes out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodeFrame(payload, FrameCheck::kXor, 0, kPreamble, {&mark, 1}, out));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(out.size()));
}
BENCHMARK(BM_EncodeDataBlock)->Arg(66)->Arg(132);

void BM_EncodePresenceQuery(benchmark::State& state) {
  PresenceQuery q;
  q.group = 4;
  Bytes out;
  for (auto _ : state) {
    const auto payload = PresenceQueryPayload(q);
    benchmark::DoNotOptimize(EncodeFrame(payload, FrameCheck::kXor, frame::kCodedMask, kPreamble, {}, out));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodePresenceQuery);

void DecodeLoop(benchmark::State& state, const Bytes& wire, int crcMode) {
  TFrameDecoder d(TFrameDecoder::Side::kServer, crcMode);
  d.SetAsked(4, 2);
  int64_t frames = 0;
  for (auto _ : state) {
    for (uint8_t b : wire) frames += d.Feed(b) == TFrameDecoder::Event::kComplete;
  }
  if (frames != state.iterations()) state.SkipWithError("a frame did not decode");
  state.SetItemsProcessed(frames);
  state.SetBytesProcessed(state.iterations() * int64_t(wire.size()));
}

void BM_DecodeDownloadBlock(benchmark::State& state) {
  DecodeLoop(state, Encoded(DownloadBlock(), FrameCheck::kXorSum), 1);
}
BENCHMARK(BM_DecodeDownloadBlock);

void BM_DecodePresenceAnswer(benchmark::State& state) {
  DecodeLoop(state, Encoded(PresenceAnswerPayload({frame::kAnswerLong, 4, 2, 1234, 1, 7, 8, 9}), FrameCheck::kXor), 0);
}
BENCHMARK(BM_DecodePresenceAnswer);

// The whole receiver of a port: byte-by-byte reads, log buffer, checks, result.
void BM_ReceiveDownloadBlock(benchmark::State& state) {
  const Bytes wire = Encoded(DownloadBlock(), FrameCheck::kXor);
  TMemoryLine line;
  TLinkSettings settings;
  TFrameLink link(line, settings);
  for (auto _ : state) {
    line.Load(wire);
    const ReceiveResult r = link.Receive(4, 2, 0, 3000, LimitMode::kCount, 4000);
    if (r.code != 264) state.SkipWithError("block not received");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveDownloadBlock);

// Wire bytes per file byte for one block size: server requests plus vehicle answers, each frame
// with the default preamble. 66 and 132 are the programming sizes (data block with transfer
// mark, ready answer); 264 is the download size (data answer, confirmation with mark).
void BM_WireBytesPerFileByte(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const Bytes file = RandomBytes(64 * 1024, 7);
  const uint8_t mark = frame::kTransferMark;
  int64_t sent = 0, answered = 0;
  for (auto _ : state) {
    sent = answered = 0;
    uint16_t n = 0;
    for (size_t at = 0; at < file.size(); at += size, ++n) {
      const std::span<const uint8_t> block(file.data() + at, std::min<size_t>(size, file.size() - at));
      if (size == 264) {
        Bytes answer = DataBlockPayload(frame::kBlock, 4, 2, n, {});
        answer.insert(answer.end(), block.begin(), block.end());
        answer[5] = uint8_t(block.size() >> 8);
        answer[6] = uint8_t(block.size());
        answered += Encoded(answer, FrameCheck::kXor).size();
        const auto confirm = ConfirmPayload(frame::kConfirm, 4, 2, n + 1);
        sent += Encoded(Bytes(confirm.begin(), confirm.end()), FrameCheck::kXor, {&mark, 1}).size();
      } else {
        sent += Encoded(DataBlockPayload(frame::kData, 4, 2, n, block), FrameCheck::kXor, {&mark, 1}).size();
        const auto ready = ReadyAnswerPayload(frame::kReady, 4, 2, 0, n + 1);
        answered += Encoded(Bytes(ready.begin(), ready.end()), FrameCheck::kXor).size();
      }
    }
  }
  const double fileBytes = static_cast<double>(file.size());
  state.counters["sent_per_file_byte"] = static_cast<double>(sent) / fileBytes;
  state.counters["wire_per_file_byte"] = static_cast<double>(sent + answered) / fileBytes;
}
BENCHMARK(BM_WireBytesPerFileByte)->Arg(66)->Arg(132)->Arg(264)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
