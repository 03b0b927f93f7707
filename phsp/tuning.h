// The library's tuning constants: sizes of buffers and blocks chosen for speed. None of them
// changes a byte that is read or written, only how many go through at a time.
#ifndef KARDEL_PHSP_TUNING_H
#define KARDEL_PHSP_TUNING_H

#include <cstddef>
#include <cstdint>

namespace tuning {

// The stream buffer of a regular particle file, each way: records are read and written one at a
// time, and a mebibyte makes that cost a copy per record, not a system call.
constexpr std::size_t PARTICLE_FILE_BUFFER_BYTES = std::size_t{1} << 20;

// Records decoded into columns a block at a time: each pass over a field is a short loop of
// independent particles whose block stays in the first-level cache.
constexpr int64_t DECODE_BLOCK_RECORDS = 256;

// Particles of a caller's columns counted in the statistics a part at a time, their types
// narrowed to the record's 16 bits in a buffer of this many.
constexpr int64_t COUNT_BLOCK_PARTICLES = 256;

// Records whose values the statistics and a selection take at a time, column by column.
constexpr int64_t COUNTED_BLOCK_RECORDS = 512;

// Particles in one block that the converter and the tools read at a time through the bulk path.
constexpr int64_t PARTICLE_BLOCK_PARTICLES = 4096;

// A bulk write encodes its records into a block of this many bytes before the stream takes them.
constexpr std::size_t WRITE_BLOCK_BYTES = 8 * 1024;

// A copy of records stores the records it keeps in a block of this many bytes.
constexpr std::size_t COPY_BLOCK_BYTES = 32 * 1024;

// The records counted again from the particle file after a failed write are read this many at a
// time.
constexpr uint64_t RECOUNT_RECORDS = 8192;

}  // namespace tuning

#endif
