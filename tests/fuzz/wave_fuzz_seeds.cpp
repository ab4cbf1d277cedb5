// Writes the seed inputs of the WAV input fuzz target into the folder given
// as the only argument: small files of every kind the input reads, and the
// awkward layouts its header walk must pass.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "helpers/WavWriter.h"

namespace {

// Coded ADPCM bytes behind valid block headers: a predictor, a step index (or
// predictor index and delta) and random codes.
Bytes AdpcmBlocks(bool ms, std::uint16_t channels, std::uint16_t blockAlign, int blocks,
                  std::mt19937& random) {
    Bytes data;
    for (int b = 0; b < blocks; ++b) {
        Bytes block(blockAlign);
        // Fills the whole block first, so header bytes not set below stay random.
        for (auto& byte : block) byte = static_cast<std::uint8_t>(random());
        // A Microsoft ADPCM block starts with one predictor index per channel. The standard table
        // has seven predictors, so b % 7 keeps the index within 0 to 6.
        if (ms) {
            for (std::uint16_t c = 0; c < channels; ++c)
                block[c] = static_cast<std::uint8_t>(b % 7);
            block[channels] = 0x40;  // the delta's low byte, left
        } else {
            // Each channel's IMA header takes four bytes with the step index in the third, so
            // stereo sets bytes 2 and 6. The step table has 89 entries; blocks 0, 1 and 2 get the
            // indexes 0, 9 and 18.
            for (std::uint16_t c = 0; c < channels; ++c)
                block[4 * c + 2] = static_cast<std::uint8_t>(b * 9 % 89);
        }
        data.insert(data.end(), block.begin(), block.end());
    }
    return data;
}

// The size counts bytes, not samples: 800 bytes of stereo 32-bit float are 100 frames.
Bytes Samples(std::uint32_t bytes, std::mt19937& random) {
    Bytes samples(bytes);
    for (auto& byte : samples) byte = static_cast<std::uint8_t>(random());
    return samples;
}

// Format tag 3 is IEEE float. Fields not set here keep the defaults of WavFormat.
WavFormat FloatFormat(std::uint16_t channels, std::uint16_t bits) {
    WavFormat format;
    format.formatTag = 3;
    format.channels = channels;
    format.bitsPerSample = bits;
    return format;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);
    // The fixed seed gives the same files on every run. All random payloads draw from this one
    // generator, so adding, removing or moving a draw changes the random bytes of the files
    // written after it.
    std::mt19937 random(20261221);
    const auto write = [&](const std::string& name, const Bytes& bytes) {
        WriteFileBytes((folder / (name + ".wav")).string(), bytes);
    };

    for (const std::uint16_t bits : {8, 16, 24, 32}) {
        write("pcm" + std::to_string(bits) + "_mono", MakePcmWav(1, 8000, bits, 300));
        write("pcm" + std::to_string(bits) + "_stereo", MakePcmWav(2, 8000, bits, 300));
    }
    write("float32", WavBuilder().Format(FloatFormat(2, 32)).Data(Samples(800, random)).Build());
    // 804 bytes are 100 samples of eight bytes and half a sample more; the fact chunk counts the
    // whole ones.
    write("float64",
          WavBuilder().Format(FloatFormat(1, 64)).Fact(100).Data(Samples(804, random)).Build());
    write("extensible_pcm", WavBuilder()
                                .Format(ExtensibleFormat(false, 2, 8000, 16))
                                .Data(Samples(600, random))
                                .Build());
    write("extensible_float", WavBuilder()
                                  .Format(ExtensibleFormat(true, 1, 8000, 32))
                                  .Data(Samples(600, random))
                                  .Build());
    // A mono IMA block of 256 bytes holds (256 - 4) * 2 + 1 = 505 samples. Three blocks make 1515,
    // so the fact count of 1200 ends inside the third block.
    write("ima_mono", WavBuilder()
                          .Format(AdpcmFormat(0x11, 1, 8000, 256, 505))
                          .Fact(1200)
                          .Data(AdpcmBlocks(false, 1, 256, 3, random))
                          .Build());
    // With two channels the headers take 8 bytes, which leaves (256 - 8) * 2 / 2 + 1 = 249 frames
    // a block. The count of 700 again falls short of the 747 stored.
    write("ima_stereo", WavBuilder()
                            .Format(AdpcmFormat(0x11, 2, 8000, 256, 249))
                            .Fact(700)
                            .Data(AdpcmBlocks(false, 2, 256, 3, random))
                            .Build());
    // The Microsoft header takes 7 bytes a channel and carries two samples: (256 - 7) * 2 + 2 =
    // 500 in mono, and (512 - 14) + 2 = 500 frames in the stereo file below.
    write("ms_mono", WavBuilder()
                         .Format(AdpcmFormat(2, 1, 8000, 256, 500))
                         .Fact(1200)
                         .Data(AdpcmBlocks(true, 1, 256, 3, random))
                         .Build());
    write("ms_stereo", WavBuilder()
                           .Format(AdpcmFormat(2, 2, 8000, 512, 500))
                           .Fact(1400)
                           .Data(AdpcmBlocks(true, 2, 512, 3, random))
                           .Build());
    write("ms_truncated", [&] {
        Bytes file = WavBuilder()
                         .Format(AdpcmFormat(2, 2, 8000, 512, 500))
                         .Fact(1400)
                         .Data(AdpcmBlocks(true, 2, 512, 2, random))
                         .Build();
        // Cuts after the sizes are written, so the headers still announce 1024 data bytes while
        // 724 remain: one full block and 212 bytes of the second.
        file.resize(file.size() - 300);
        return file;
    }());
    // Tag 0x55 is MPEG Layer III, but the payload is random bytes rather than encoded frames.
    write("mpeg", WavBuilder()
                      .Format(AdpcmFormat(0x55, 2, 44100, 1, 1152))
                      .Fact(1152)
                      .Data(Samples(400, random))
                      .Build());

    const Bytes pcm = MakePcmWav(2, 8000, 16, 200);
    // 0x52 is the letter R, so a search for RIFF meets a possible start at each junk byte and must
    // still find the real one right behind them.
    Bytes junk(300, 0x52);
    junk.insert(junk.end(), pcm.begin(), pcm.end());
    write("junk_before_riff", junk);
    Bytes lower =
        WavBuilder().Chunk("fmt ", WavFormat{}.Body()).Chunk("data", Samples(400, random)).Build();
    lower[0] = 'r', lower[1] = 'i', lower[2] = 'f', lower[3] = 'f';
    write("lower_case", lower);
    // RIFF chunks start at even offsets, so the odd sizes 7, 3 and 5 make the header walk account
    // for padding.
    write("list_chunks", WavBuilder()
                             .Chunk("LIST", Bytes(7, 'a'))
                             .Format(WavFormat{})
                             .Chunk("junk", Bytes(3, 0))
                             .Data(Samples(400, random))
                             .Chunk("LIST", Bytes(5, 'b'))
                             .Build());
    // The bytes of the LIST chunk follow an empty data chunk and must not be taken for samples.
    write("zero_data",
          WavBuilder().Format(WavFormat{}).Data({}).Chunk("LIST", Bytes(40, 'c')).Build());
    Bytes lying;
    for (const char c : std::string("data")) lying.push_back(static_cast<std::uint8_t>(c));
    // Written by hand because the size has to disagree with the content: it announces almost 2 GiB
    // and 200 bytes follow.
    AppendLE32(lying, 0x7FFFFFF0u);
    const Bytes tail = Samples(200, random);
    lying.insert(lying.end(), tail.begin(), tail.end());
    write("data_larger_than_file", WavBuilder().Format(WavFormat{}).Raw(lying).Build());
    write("fact_after_data", WavBuilder()
                                 .Format(AdpcmFormat(0x11, 1, 8000, 256, 505))
                                 .Data(AdpcmBlocks(false, 1, 256, 1, random))
                                 .Fact(505)
                                 .Build());
    // Plain RIFF, fmt and data headers need 44 bytes, so 30 end before any sample data.
    write("truncated_header", Bytes(pcm.begin(), pcm.begin() + 30));

    // The containers for long files, the G.711 kinds and what writers that
    // cannot seek back leave in the size fields.
    WavFormat alaw;
    // Format tag 6 is A-law and 7, used for the copy below, is mu-law; both store eight bits a
    // sample.
    alaw.formatTag = 6;
    alaw.channels = 2;
    alaw.bitsPerSample = 8;
    WavFormat mulaw = alaw;
    mulaw.formatTag = 7;
    WavFormat extensibleAlaw = ExtensibleFormat(false, 1, 8000, 8);
    // The sub-format GUID fills the last 16 bytes of the extension and begins with the format tag,
    // low byte first, so this turns PCM into A-law.
    extensibleAlaw.extra[extensibleAlaw.extra.size() - 16] = 6;
    write("alaw", WavBuilder().Format(alaw).Data(Samples(600, random)).Build());
    write("mulaw", WavBuilder().Format(mulaw).Data(Samples(600, random)).Build());
    write("extensible_alaw",
          WavBuilder().Format(extensibleAlaw).Data(Samples(300, random)).Build());
    write("rf64", WavBuilder().Format(WavFormat{}).Data(Samples(800, random)).BuildRf64(200));
    // In RF64 and BW64 a 32-bit field of 0xFFFFFFFF refers the reader to the ds64 chunk. The count
    // there is 1010, two blocks of 505 samples.
    write("bw64_ima", WavBuilder()
                          .Format(AdpcmFormat(0x11, 1, 8000, 256, 505))
                          .Fact(0xFFFFFFFFu)
                          .Data(AdpcmBlocks(false, 1, 256, 2, random))
                          .BuildRf64(1010, "BW64"));
    write("rf64_no_ds64", [&] {
        Bytes file = WavBuilder().Format(WavFormat{}).Data(Samples(400, random)).Build(0xFFFFFFFFu);
        // Turns RIFF into RF64 after building; the R is already in place. The file then lacks the
        // ds64 chunk that its sizes of 0xFFFFFFFF refer to.
        file[1] = 'F', file[2] = '6', file[3] = '4';
        return file;
    }());
    write("rf64_ds64_past_the_end", [&] {
        Bytes file = WavBuilder()
                         .Chunk("ds64", Ds64Body(1u << 30, std::uint64_t{1} << 40, 0))
                         .Format(WavFormat{})
                         .Data(Samples(400, random))
                         .Build(0xFFFFFFFFu);
        file[1] = 'F', file[2] = '6', file[3] = '4';
        return file;
    }());
    // Wave64 aligns chunks to 8 bytes where RIFF aligns to 2, so the 5-byte list makes the walk
    // round up.
    write("wave64", WavBuilder()
                        .Chunk("LIST", Bytes(5, 'd'))
                        .Format(WavFormat{})
                        .Data(Samples(800, random))
                        .BuildWave64());
    write("wave64_ms", WavBuilder()
                           .Format(AdpcmFormat(2, 2, 8000, 512, 500))
                           .Fact(1000)
                           .Data(AdpcmBlocks(true, 2, 512, 2, random))
                           .BuildWave64());
    write("wave64_alaw", WavBuilder().Format(alaw).Data(Samples(500, random)).BuildWave64());
    // The fixed part of ds64 takes 28 bytes: three 64-bit values and a 32-bit table count. Twenty
    // bytes end in the middle of the third value.
    write("rf64_short_ds64", [&] {
        Bytes file = WavBuilder()
                         .Chunk("ds64", Bytes(20, 0))
                         .Format(WavFormat{})
                         .Data(Samples(200, random))
                         .Build(0xFFFFFFFFu);
        file[1] = 'F', file[2] = '6', file[3] = '4';
        return file;
    }());
    write("wave64_wrapping_size", [&] {
        Bytes list{'L',  'I',  'S',  'T',  0xF3, 0xAC, 0xD3, 0x11,
                   0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
        // Rounding this size up to a multiple of 8 adds 7 and wraps to 0, so a walk that trusted
        // the result would stay on the same chunk for ever.
        AppendLE64(list, 0xFFFFFFFFFFFFFFF9u);
        return WavBuilder().Raw(list).Format(WavFormat{}).Data(Samples(200, random)).BuildWave64();
    }());
    // A plain RIFF file has no ds64 chunk to consult, so the size of 0xFFFFFFFF leaves only the
    // end of the file as a limit.
    write("data_to_the_end",
          WavBuilder().Format(WavFormat{}).Data(Samples(600, random)).Build(0xFFFFFFFFu));

    // The ds64 table, the extension sizes of the extensible format, MPEG in
    // every container, and data that stands behind many chunks.
    const auto rf64WithTable = [&](std::uint32_t tableCount, const Bytes& table) {
        // Builds an ordinary file first, whose chunks are then moved behind a hand-made ds64
        // chunk. The table count is passed apart from the table bytes so that the two can
        // disagree.
        const Bytes chunks = WavBuilder()
                                 .Chunk("LIST", Bytes(12, 'e'))
                                 .Format(WavFormat{})
                                 .Data(Samples(400, random))
                                 .Build(0xFFFFFFFFu);
        Bytes ds64 = Ds64Body(chunks.size() + 200, 400, 100);
        // The last four bytes of the body are its table count, replaced here by the caller's.
        ds64.resize(ds64.size() - 4);
        AppendLE32(ds64, tableCount);
        ds64.insert(ds64.end(), table.begin(), table.end());
        Bytes file{'R', 'F', '6', '4'};
        AppendLE32(file, 0xFFFFFFFFu);
        file.insert(file.end(), {'W', 'A', 'V', 'E', 'd', 's', '6', '4'});
        AppendLE32(file, static_cast<std::uint32_t>(ds64.size()));
        file.insert(file.end(), ds64.begin(), ds64.end());
        // Skips the first 12 bytes, the RIFF id, size and WAVE id, because the new header above
        // already stands for them.
        file.insert(file.end(), chunks.begin() + 12, chunks.end());
        return file;
    };
    Bytes table;
    for (const char* id : {"LIST", "junk", "data"}) {
        // Each entry is a 4-byte id and a 64-bit size, 12 bytes in all, so the three make 36.
        table.insert(table.end(), id, id + 4);
        AppendLE64(table, 12);
    }
    write("rf64_ds64_table", rf64WithTable(3, table));
    // The count promises about two thousand million entries, and that number times 12 does not fit
    // in 32 bits.
    write("rf64_ds64_table_count_lies", rf64WithTable(0x7FFFFFFFu, table));
    // Two entries need 24 bytes; 17 hold the first and five bytes of the second.
    write("rf64_ds64_table_short", rf64WithTable(2, Bytes(table.begin(), table.begin() + 17)));
    // The extensible format normally declares 22 extension bytes. The smaller values and 0xFFFF
    // change only the declared size, which then disagrees with the bytes present; 23 and 40 also
    // get the extra bytes they announce.
    for (const std::uint16_t extension : {0, 2, 10, 21, 22, 23, 40, 0xFFFF}) {
        WavFormat format = ExtensibleFormat(false, 2, 8000, 16);
        format.extra[0] = static_cast<std::uint8_t>(extension);
        format.extra[1] = static_cast<std::uint8_t>(extension >> 8);
        if (extension > 22 && extension < 0xFFFF)
            format.extra.resize(2 + extension, 0x5A);
        write("extensible_cb" + std::to_string(extension),
              WavBuilder().Format(format).Data(Samples(400, random)).Build());
    }
    WavFormat shortExtensible = ExtensibleFormat(true, 1, 8000, 32);
    // Ten bytes keep the size field, the valid bits, the channel mask and just the first two bytes
    // of the GUID.
    shortExtensible.extra.resize(10);
    write("extensible_cut",
          WavBuilder().Format(shortExtensible).Data(Samples(200, random)).Build());
    WavFormat extensibleIma = ExtensibleFormat(false, 1, 8000, 4);
    extensibleIma.extra[6] = 0x11;
    extensibleIma.blockAlign = 256;
    write("extensible_ima", WavBuilder()
                                .Format(extensibleIma)
                                .Fact(505)
                                .Data(AdpcmBlocks(false, 1, 256, 2, random))
                                .Build());
    // Built once and only read afterwards, so the three containers carry the same random payload.
    const WavBuilder mpeg = WavBuilder()
                                .Format(AdpcmFormat(0x55, 2, 44100, 1, 1152))
                                .Fact(1152)
                                .Data(Samples(400, random));
    write("mpeg_rf64", mpeg.BuildRf64(1152));
    write("mpeg_bw64", mpeg.BuildRf64(1152, "BW64"));
    write("mpeg_wave64", mpeg.BuildWave64());
    WavBuilder manyChunks;
    // Bodies of 0 to 4 bytes make a long run of tiny chunks. With the three large ones below, the
    // samples start more than 12,000 bytes into the file.
    for (int i = 0; i < 300; ++i) manyChunks.Chunk(i % 2 ? "junk" : "LIST", Bytes(i % 5, 'f'));
    manyChunks.Format(WavFormat{});
    for (int i = 0; i < 3; ++i) manyChunks.Chunk("PAD ", Bytes(3000, 0));
    // Adds the data to a copy, so that manyChunks stays without a data chunk for the Wave64 file
    // below.
    write("data_behind_many_chunks", WavBuilder(manyChunks).Data(Samples(400, random)).Build());
    write("wave64_data_behind_many_chunks",
          WavBuilder(manyChunks).Data(Samples(400, random)).BuildWave64());
    // An empty chunk moves the walk on by its 8-byte header alone. The empty fact chunk holds no
    // count, and four bytes read from it regardless would be the id of the data chunk.
    write("zero_sized_chunks", WavBuilder()
                                   .Chunk("junk", {})
                                   .Chunk("LIST", {})
                                   .Format(WavFormat{})
                                   .Chunk("fact", {})
                                   .Data(Samples(200, random))
                                   .Build());
    return 0;
}
