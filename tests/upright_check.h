// The turned clips of the real-world media, and whether a picture shows one upright: a small grey
// thumbnail of it against one of the clip's upright reference (NAME.upright.mp4), decoded by the
// ffmpeg tool. The references carry two boxes that make every turn and mirror image of them look
// unlike them, so only the upright picture correlates well.
#pragma once

#include <QImage>
#include <QSize>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

inline std::string RealWorldPath(const std::string &AName) {
  return std::string(LC_REALWORLD_DIR) + "/" + AName;
}

struct TTurnedClip {
  const char *Name;
  int Degrees; // clockwise, as a viewer turns the stored picture
  bool Mirror;
  const char *Text; // what the information text says of the turn
  QSize Upright;    // the picture as shown
};

// Every clip is stored 640x360. rot30's flag asks for a turn that is no quarter turn: shown as
// stored.
inline const std::vector<TTurnedClip> &TurnedClips() {
  static const std::vector<TTurnedClip> clips = {
      {"rot90.mp4", 90, false, "rotated 90° clockwise", QSize(360, 640)},
      {"rot180.mp4", 180, false, "rotated 180° clockwise", QSize(640, 360)},
      {"rot270.mp4", 270, false, "rotated 270° clockwise", QSize(360, 640)},
      {"rot90mirror.mp4", 90, true, "rotated 90° clockwise and mirrored", QSize(360, 640)},
      {"hlg270.mp4", 270, false, "rotated 270° clockwise", QSize(360, 640)},
      {"rot30.mp4", 0, false, "rotated 30.0° clockwise (not a quarter turn)", QSize(640, 360)},
  };
  return clips;
}

// The upright reference beside a turned clip ("rot90.mp4" -> ".../rot90.upright.mp4").
inline std::string UprightReference(const std::string &AName) {
  return RealWorldPath(AName.substr(0, AName.rfind('.')) + ".upright.mp4");
}

// The first picture of a file as the ffmpeg tool decodes it; null when it cannot.
inline QImage ToolFirstPicture(const std::string &AFileName) {
  const std::string command = "ffmpeg -nostdin -v error -i '" + AFileName +
                              "' -frames:v 1 -f image2pipe -c:v png - 2>/dev/null";
  QByteArray png;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
      png.append(buf, static_cast<qsizetype>(n));
    pclose(p);
  }
  return QImage::fromData(png, "PNG");
}

// Grey levels of AImage squeezed to 24x24 (any shape: a picture and its quarter turn differ).
inline std::vector<double> GreyThumbnail(const QImage &AImage) {
  const QImage small = AImage.convertToFormat(QImage::Format_RGB32)
                           .scaled(24, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  std::vector<double> grey;
  for (int y = 0; y < small.height(); ++y)
    for (int x = 0; x < small.width(); ++x)
      grey.push_back(qGray(small.pixel(x, y)));
  return grey;
}

// Pearson correlation of two thumbnails; 0 when either is flat or they differ in size.
inline double Correlation(const std::vector<double> &A, const std::vector<double> &B) {
  if (A.size() != B.size() || A.empty())
    return 0;
  double ma = 0, mb = 0;
  for (size_t i = 0; i < A.size(); ++i) {
    ma += A[i];
    mb += B[i];
  }
  ma /= A.size();
  mb /= B.size();
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < A.size(); ++i) {
    sab += (A[i] - ma) * (B[i] - mb);
    saa += (A[i] - ma) * (A[i] - ma);
    sbb += (B[i] - mb) * (B[i] - mb);
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

struct TUprightScore {
  double Upright = 0;   // correlation with the upright reference
  double BestWrong = 1; // the best correlation with any other turn or mirror image of it
};

// How APicture compares with the upright reference and with its seven other orientations.
inline TUprightScore ScoreUpright(const QImage &APicture, const QImage &AReference) {
  TUprightScore score;
  score.BestWrong = -1;
  const std::vector<double> picture = GreyThumbnail(APicture);
  for (int degrees = 0; degrees < 360; degrees += 90) {
    for (bool mirror : {false, true}) {
      QImage turned = AReference.transformed(QTransform().rotate(degrees));
      if (mirror)
        turned = turned.mirrored(true, false);
      const double c = Correlation(picture, GreyThumbnail(turned));
      if (degrees == 0 && !mirror)
        score.Upright = c;
      else
        score.BestWrong = std::max(score.BestWrong, c);
    }
  }
  return score;
}
