// Names of containers and sample encodings, and the choice of the output
// format from the input's, the options and the output's name.
#ifndef TESSIVAR_HOST_CLI_SOUND_FORMATS_H
#define TESSIVAR_HOST_CLI_SOUND_FORMATS_H

#include <sndfile.h>

#include <string>

namespace tvcli {

// A container named by --format or by a file extension ("wav", "flac",
// "aif", "ogg", ...). `subtype` is an encoding the name implies (Opus for
// "opus"), else 0. `extension` is what output names get. Returns false for
// unknown names.
struct ContainerName {
    int major = 0;
    int subtype = 0;
    std::string extension;
};
bool LookUpContainer(const std::string &name, ContainerName &out);

// A sample encoding named by --encoding ("pcm16", "float", ...).
bool LookUpEncoding(const std::string &name, int &subtype);

// Lists for --help and error messages.
std::string ContainerNames();
std::string EncodingNames();

// Whether libsndfile can write the container to a pipe (no seeking back to
// finish the header).
bool StreamsToPipe(int major);

// Human names, e.g. "WAV", "16-bit PCM".
std::string DescribeContainer(int format);
std::string DescribeEncoding(int format);

// The lower-case extension of a path without the dot ("" when none).
std::string ExtensionOf(const std::string &path);

struct FormatRequest {
    int major = 0;    // from --format, 0 for none
    int subtype = 0;  // from --encoding (or implied by --format), 0 for none
};

// Picks the output's libsndfile format: the container from the request, else
// from the output's extension, else the input's (for a pipe, the input's when
// it streams, else AU); the encoding from the request, else the input's when
// the container holds it, else the nearest the container offers. Returns
// false with a reason when the combination cannot be written.
bool ChooseOutputFormat(const SF_INFO &input, const FormatRequest &request, const std::string &outputPath,
                        bool toPipe, int &format, std::string &error);

}  // namespace tvcli

#endif
