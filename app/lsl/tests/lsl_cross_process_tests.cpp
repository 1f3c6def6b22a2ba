#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include "lsl_test_support.h"
#include "lsl_worker_support.h"
#include "test_tools.h"

namespace quantorium::lsl {
namespace {

using testing::RealLsl;
using testing::WorkerClient;

// The second process reads the worker's outlet through the real library, as any LSL program would.
TEST(LslCrossProcessTest, AnotherProcessReceivesEverySampleOfAWorkerOutletInOrder) {
  RealLsl real;
  WorkerClient client(real.natives);
  const std::string name = "cross-" + std::to_string(::getpid());
  const auto description = LslStreamDescription::create({{"a", "kPa", ""}, {"b", "kPa", ""}}, {}, name, "cross", 500);
  const auto outlet = client.value<std::int64_t>("outlet", description);

  QProcess receiver;
  receiver.setProgram(quantorium::testing::testToolPath(LSL_RECEIVE_PATH));
  constexpr int kSamples = 400;
  receiver.setArguments(
      {QString::fromStdString(name), "--count", QString::number(kSamples), "--info", "1", "--timeout", "40"});
  receiver.start();
  ASSERT_TRUE(receiver.waitForStarted());
  QByteArray output;
  ASSERT_TRUE(client.waitFor(
      [&] {
        output += receiver.readAllStandardOutput();
        return output.contains("correction ");
      },
      std::chrono::seconds(40)))
      << receiver.readAllStandardError().toStdString();

  const double t0 = client.value<double>("clock");
  std::vector<double> sent;
  for (int start = 0; start < kSamples; start += 100) {
    LslPushPayload push{outlet, {}, {}};
    for (int i = start; i < start + 100; ++i) {
      push.frames.push_back({static_cast<double>(i), -static_cast<double>(i)});
      push.timestamps.push_back(t0 + i * 0.002);
      sent.push_back(push.timestamps.back());
    }
    auto reply = client.call("push", push);
    ASSERT_FALSE(reply.failure) << reply.failure->text();
  }
  ASSERT_TRUE(client.waitFor([&] { return receiver.state() == QProcess::NotRunning; }, std::chrono::seconds(40)));
  EXPECT_EQ(receiver.exitCode(), 0) << receiver.readAllStandardError().toStdString();
  output += receiver.readAllStandardOutput();

  QStringList lines, samples;
  for (const auto& line : QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts)) {
    (line.front().isDigit() ? samples : lines) << line;
  }
  // What the other program reads of the stream's description.
  const auto info = lines.value(0).split(' ');
  ASSERT_EQ(info.size(), 4) << lines.value(0).toStdString();
  EXPECT_EQ(info[0] + " " + info[1] + " " + info[2], "info 2 double64");
  EXPECT_EQ(info[3].toDouble(), 500.0);
  EXPECT_TRUE(lines.contains("channel a|kPa|")) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines.contains("channel b|kPa|"));
  ASSERT_EQ(samples.size(), kSamples);
  for (int i = 0; i < kSamples; ++i) {
    const auto fields = samples[i].split(' ');
    ASSERT_EQ(fields.size(), 3) << samples[i].toStdString();
    EXPECT_NEAR(fields[0].toDouble(), sent[static_cast<std::size_t>(i)], 0.001);
    EXPECT_EQ(fields[1].toDouble(), i);
    EXPECT_EQ(fields[2].toDouble(), -i);
  }
}

}  // namespace
}  // namespace quantorium::lsl
