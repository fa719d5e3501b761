#ifndef MDCTGRAM_DRIVER_CONTAINER_FORMAT_H_
#define MDCTGRAM_DRIVER_CONTAINER_FORMAT_H_

#include <cstddef>

// The name of the audio file format whose signature `start` begins with
// (WAV, AIFF, FLAC, Ogg, MP3, CAF), or null if it begins like none of them.
// Raw samples may begin like one by chance; the caller only warns.
const char* ContainerFormatOf(const unsigned char* start, size_t size);

#endif  // MDCTGRAM_DRIVER_CONTAINER_FORMAT_H_
