#include "image/png_bands.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <fmt/format.h>

#include "util/release.h"
#include "util/shared_work.h"

namespace mir {

namespace {

constexpr std::size_t kWindow = 32768;           // deflate's window: what a band's compressor is primed with
constexpr std::size_t kIdatMax = 256 * 1024;     // data bytes of one IDAT chunk
constexpr std::size_t kBandMax = std::size_t{1} << 30;  // zlib counts input in 32 bits
constexpr std::size_t kBpp = 4;

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// ---- row filters ------------------------------------------------------------
// Written as plain loops over whole rows so that the compiler vectorises them.

// libpng's measure of a filtered row: its bytes read as signed, absolute values
// summed; the adaptive choice takes the filter with the smallest.
uint32_t row_cost(const uint8_t* p, std::size_t n) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t v = p[i];
    sum += v < 128 ? v : static_cast<uint8_t>(-v);
  }
  return sum;
}

void filter_sub(const uint8_t* raw, std::size_t n, uint8_t* out) {
  for (std::size_t i = 0; i < kBpp; ++i) out[i] = raw[i];
  for (std::size_t i = kBpp; i < n; ++i) out[i] = static_cast<uint8_t>(raw[i] - raw[i - kBpp]);
}

void filter_up(const uint8_t* raw, const uint8_t* prior, std::size_t n, uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(raw[i] - prior[i]);
}

void filter_average(const uint8_t* raw, const uint8_t* prior, std::size_t n, uint8_t* out) {
  for (std::size_t i = 0; i < kBpp; ++i) out[i] = static_cast<uint8_t>(raw[i] - (prior[i] >> 1));
  for (std::size_t i = kBpp; i < n; ++i) out[i] = static_cast<uint8_t>(raw[i] - ((raw[i - kBpp] + prior[i]) >> 1));
}

void filter_paeth(const uint8_t* raw, const uint8_t* prior, std::size_t n, uint8_t* out) {
  // Without a left neighbour the predictor is the byte above.
  for (std::size_t i = 0; i < kBpp; ++i) out[i] = static_cast<uint8_t>(raw[i] - prior[i]);
  for (std::size_t i = kBpp; i < n; ++i) {
    const int a = raw[i - kBpp], b = prior[i], c = prior[i - kBpp];
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    out[i] = static_cast<uint8_t>(raw[i] - predicted);
  }
}

// Filters one row of `n` bytes into `out` (the filter's type byte, then n bytes).
class RowFilter {
 public:
  RowFilter(std::size_t n, PngSettings::Filters filters) : n_(n), filters_(filters) {
    if (filters == PngSettings::Filters::Adaptive) tries_.resize(4 * n);
  }

  void run(const uint8_t* raw, const uint8_t* prior, uint8_t* out) {
    switch (filters_) {
      case PngSettings::Filters::None:
        out[0] = kNone;
        std::memcpy(out + 1, raw, n_);
        return;
      case PngSettings::Filters::Up:
        out[0] = kUp;
        filter_up(raw, prior, n_, out + 1);
        return;
      case PngSettings::Filters::Adaptive: break;
    }
    uint8_t* t = tries_.data();
    filter_sub(raw, n_, t);
    filter_up(raw, prior, n_, t + n_);
    filter_average(raw, prior, n_, t + 2 * n_);
    filter_paeth(raw, prior, n_, t + 3 * n_);
    // As libpng: in the order None, Sub, Up, Average, Paeth, a later filter
    // wins only when strictly cheaper.
    const uint8_t* best = raw;
    uint8_t type = kNone;
    uint32_t least = row_cost(raw, n_);
    for (uint8_t k = 0; k < 4; ++k) {
      const uint32_t cost = row_cost(t + k * n_, n_);
      if (cost < least) least = cost, best = t + k * n_, type = static_cast<uint8_t>(kSub + k);
    }
    out[0] = type;
    std::memcpy(out + 1, best, n_);
  }

 private:
  std::size_t n_;
  PngSettings::Filters filters_;
  std::vector<uint8_t> tries_;
};

// ---- bands ------------------------------------------------------------------

struct Job {
  const uint8_t* pixels;
  uint32_t height;
  std::size_t stride;     // raw bytes of a row
  std::size_t row_bytes;  // filtered bytes of a row: its type byte and stride
  std::size_t band_rows;
  std::size_t bands;
  PngSettings settings;
  int strategy;
};

struct BandOut {
  std::string deflated;
  uLong adler = 1;  // of the band's filtered bytes
  std::size_t length = 0;
};

std::string zlib_text(const char* what, int rc, const z_stream& z) {
  return fmt::format("PNG: zlib {} failed: {}", what, z.msg ? z.msg : zError(rc));
}

// One thread's compressor and buffers, reused from band to band.
class BandWorker {
 public:
  explicit BandWorker(const Job& job)
      : job_(job), filter_(job.stride, job.settings.filters), zero_row_(job.stride, 0) {}
  ~BandWorker() {
    if (live_) deflateEnd(&z_);
  }
  BandWorker(const BandWorker&) = delete;
  BandWorker& operator=(const BandWorker&) = delete;

  Status run(std::size_t band, BandOut& out) {
    const std::size_t first = band * job_.band_rows;
    const std::size_t rows = std::min<std::size_t>(job_.band_rows, job_.height - first);
    filter_rows(first, rows, filtered_);
    out.length = filtered_.size();
    out.adler = adler32_z(adler32_z(0, nullptr, 0), filtered_.data(), filtered_.size());

    if (Status s = start(); !s) return s;
    if (first > 0) {
      // The filtered bytes before this band, as the band before made them.
      const std::size_t tail = std::min(first, (kWindow + job_.row_bytes - 1) / job_.row_bytes);
      filter_rows(first - tail, tail, primer_);
      const std::size_t keep = std::min(primer_.size(), kWindow);
      const int rc = deflateSetDictionary(&z_, primer_.data() + primer_.size() - keep, static_cast<uInt>(keep));
      if (rc != Z_OK) return err(zlib_text("priming", rc, z_));
    }
    return deflate_band(first + rows == job_.height ? Z_FINISH : Z_SYNC_FLUSH, out.deflated);
  }

 private:
  void filter_rows(std::size_t first, std::size_t rows, std::vector<uint8_t>& into) {
    into.resize(rows * job_.row_bytes);
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t y = first + r;
      const uint8_t* raw = job_.pixels + y * job_.stride;
      filter_.run(raw, y == 0 ? zero_row_.data() : raw - job_.stride, into.data() + r * job_.row_bytes);
    }
  }

  Status start() {
    if (live_) {
      const int rc = deflateReset(&z_);
      return rc == Z_OK ? Status{} : err(zlib_text("reset", rc, z_));
    }
    // Raw deflate (the zlib wrapper is written once for all bands) with
    // libpng's memory level.
    const int rc = deflateInit2(&z_, job_.settings.level, Z_DEFLATED, -15, 8, job_.strategy);
    if (rc != Z_OK) return err(zlib_text("set-up", rc, z_));
    live_ = true;
    return {};
  }

  // Compresses into the worker's own buffer, whose pages stay mapped from band
  // to band (a fresh buffer a band cost more in page faults than filtering),
  // then copies out what was made.
  Status deflate_band(int flush, std::string& out) {
    reserve_output(deflateBound(&z_, filtered_.size()) + 64);
    z_.next_in = filtered_.data();
    z_.avail_in = static_cast<uInt>(filtered_.size());
    z_.next_out = output_.get();
    z_.avail_out = static_cast<uInt>(output_size_);
    for (;;) {
      if (z_.avail_out == 0) {
        const std::size_t used = output_size_;
        reserve_output(2 * used);
        z_.next_out = output_.get() + used;
        z_.avail_out = static_cast<uInt>(output_size_ - used);
      }
      const int rc = deflate(&z_, flush);
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return err(zlib_text("compression", rc, z_));
      if (z_.avail_out != 0) {
        if (flush == Z_SYNC_FLUSH && z_.avail_in == 0) break;
        if (rc == Z_BUF_ERROR) return err(zlib_text("compression", rc, z_));
      }
    }
    out.assign(reinterpret_cast<const char*>(output_.get()), output_size_ - z_.avail_out);
    return {};
  }

  // Grows the output buffer to at least `n` bytes, keeping what it holds.
  void reserve_output(std::size_t n) {
    if (n <= output_size_) return;
    std::unique_ptr<Bytef[]> grown(new Bytef[n]);  // left uninitialised: deflate writes it
    if (output_size_) std::memcpy(grown.get(), output_.get(), output_size_);
    output_ = std::move(grown);
    output_size_ = n;
  }

  const Job& job_;
  RowFilter filter_;
  std::vector<uint8_t> zero_row_;  // the row above the first
  std::vector<uint8_t> filtered_, primer_;
  std::unique_ptr<Bytef[]> output_;
  std::size_t output_size_ = 0;
  z_stream z_{};
  bool live_ = false;
};

// ---- the file ---------------------------------------------------------------

void put_be32(std::string& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

void put_chunk(std::string& out, const char* type, std::string_view data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  const std::size_t from = out.size();
  out.append(type, 4);
  out.append(data);
  put_be32(out, static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(out.data() + from), 4 + data.size())));
}

// The two bytes before the deflate data, with the level hint zlib itself writes.
std::string zlib_header(int level, int strategy) {
  const unsigned hint = (strategy >= Z_HUFFMAN_ONLY || level < 2) ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = 0x78u << 8 | hint << 6;  // deflate with a 32 KiB window
  header += 31 - header % 31;
  return {static_cast<char>(header >> 8), static_cast<char>(header & 0xFF)};
}

// The file as it is made, band after band, handed to the sink in pieces: the
// signature and IHDR, the zlib stream in IDAT chunks of kIdatMax data bytes
// (the last one shorter), IEND. Only one chunk is held at a time.
class PngStream {
 public:
  explicit PngStream(const PngSink& out) : out_(out) {}

  Status begin(ImageView picture, const Job& job) {
    std::string head("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put_be32(ihdr, picture.width);
    put_be32(ihdr, picture.height);
    ihdr.append("\x08\x06\0\0\0", 5);  // 8 bits, RGBA, deflate, adaptive filtering, not interlaced
    put_chunk(head, "IHDR", ihdr);
    if (Status s = out_(head); !s) return s;
    return data(zlib_header(job.settings.level, job.strategy));
  }

  Status band(const BandOut& b) {
    adler_ = adler32_combine(adler_, b.adler, static_cast<z_off_t>(b.length));
    return data(b.deflated);
  }

  Status finish() {
    std::string check;
    put_be32(check, static_cast<uint32_t>(adler_));
    if (Status s = data(check); !s) return s;
    if (Status s = close_chunk(); !s) return s;
    std::string end;
    put_chunk(end, "IEND", {});
    return out_(end);
  }

 private:
  Status data(std::string_view bytes) {
    while (!bytes.empty()) {
      if (chunk_.empty()) {
        chunk_.reserve(12 + kIdatMax);
        chunk_.append("\0\0\0\0IDAT", 8);
      }
      const std::size_t take = std::min(bytes.size(), 8 + kIdatMax - chunk_.size());
      chunk_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (chunk_.size() == 8 + kIdatMax)
        if (Status s = close_chunk(); !s) return s;
    }
    return {};
  }

  Status close_chunk() {
    if (chunk_.empty()) return {};
    const std::size_t length = chunk_.size() - 8;
    for (int i = 0; i < 4; ++i) chunk_[i] = static_cast<char>(length >> (8 * (3 - i)));
    put_be32(chunk_, static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(chunk_.data() + 4), 4 + length)));
    Status s = out_(chunk_);
    chunk_.clear();
    return s;
  }

  const PngSink& out_;
  std::string chunk_;  // the open IDAT chunk: length, type, data so far
  uLong adler_ = adler32_z(0, nullptr, 0);
};

}  // namespace

int zlib_strategy(PngSettings::Strategy s) {
  switch (s) {
    case PngSettings::Strategy::Default: return Z_DEFAULT_STRATEGY;
    case PngSettings::Strategy::Rle: return Z_RLE;
    case PngSettings::Strategy::Filtered: break;
  }
  return Z_FILTERED;
}

std::size_t png_band_rows(uint32_t width, std::size_t band_bytes) {
  const std::size_t row_bytes = std::size_t{width} * kBpp + 1;
  return std::max<std::size_t>(1, std::min(band_bytes, kBandMax) / row_bytes);
}

Status encode_png_bands(ImageView picture, const PngSettings& settings, const PngSink& out, PngBandLayout layout) {
  if (!picture.valid()) return err("PNG: cannot encode an empty picture or a short pixel buffer");
  try {
    Job job{};
    job.pixels = picture.pixels.data();
    job.height = picture.height;
    job.stride = std::size_t{picture.width} * kBpp;
    job.row_bytes = job.stride + 1;
    job.band_rows = png_band_rows(picture.width, layout.band_bytes);
    job.bands = (picture.height + job.band_rows - 1) / job.band_rows;
    job.settings = settings;
    job.strategy = zlib_strategy(settings.strategy);

    PngStream file(out);
    if (Status s = file.begin(picture, job); !s) return s;
    const unsigned threads = layout.max_threads ? layout.max_threads : worker_count(kPngMaxThreads);
    // Bands are written in order as soon as they and all before them are done,
    // and freed then; a worker does not start a band this far ahead of the
    // next one to write, so only a few bands' output is ever held.
    const std::size_t ahead = 2 * std::size_t{threads} + 2;
    std::vector<BandOut> bands(job.bands);
    std::vector<bool> done(job.bands, false);
    std::size_t next = 0;  // the next band to write
    bool failed = false;
    std::string failure;
    std::mutex lock;
    std::condition_variable moved;
    auto fail = [&](std::string text) {  // lock held
      if (!failed) failure = std::move(text);
      failed = true;
      moved.notify_all();
    };
    // A compressor and buffers for each worker, reused from band to band.
    std::vector<std::unique_ptr<BandWorker>> workers(threads);
    share_out(static_cast<unsigned>(job.bands), threads, "png-bands", [&](unsigned band, unsigned w) {
      {
        std::unique_lock hold(lock);
        moved.wait(hold, [&] { return failed || band < next + ahead; });
        if (failed) return;  // the first failure ends the work
      }
      Status made;
      try {
        if (!workers[w]) workers[w] = std::make_unique<BandWorker>(job);
        made = workers[w]->run(band, bands[band]);
      } catch (const std::bad_alloc&) {
        made = err("PNG: out of memory");
      }
      const std::lock_guard hold(lock);
      if (!made) return fail(made.error());
      done[band] = true;
      for (; !failed && next < job.bands && done[next]; ++next) {
        if (Status s = file.band(bands[next]); !s) return fail(s.error());
        release(bands[next].deflated);
      }
      moved.notify_all();
    });
    if (failed) return err(failure);
    return file.finish();
  } catch (const std::bad_alloc&) {
    return err("PNG: out of memory");
  } catch (...) {
    return err("PNG: encoding failed");
  }
}

Result<std::string> encode_png_bands(ImageView picture, const PngSettings& settings, PngBandLayout layout) {
  std::string png;
  try {
    // Room for what screenshots usually come to; a larger file grows it.
    png.reserve(std::min<std::size_t>(picture.byte_size() / 8 + 1024, std::size_t{64} << 20));
  } catch (const std::bad_alloc&) {
    return err("PNG: out of memory");
  }
  const PngSink into_string = [&png](std::string_view bytes) -> Status {
    try {
      png.append(bytes);
    } catch (const std::bad_alloc&) {
      return err("PNG: out of memory");
    }
    return {};
  };
  if (Status s = encode_png_bands(picture, settings, into_string, layout); !s) return std::move(s).take_error();
  return png;
}

}  // namespace mir
