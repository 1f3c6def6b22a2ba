#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <filesystem>

#include "lsl_test_support.h"
#include "lsl_worker_support.h"
#include "test_tools.h"

namespace quantorium::lsl {
namespace {

using testing::RealLsl;
using testing::WorkerClient;

// Starts the second process on the stream and waits until it has found it: it prints its clock
// correction to the outlet before the first sample.
void startReceiver(WorkerClient& client, QProcess& receiver, QByteArray& output, const QStringList& arguments,
                   std::chrono::seconds within) {
  receiver.setProgram(quantorium::testing::testToolPath(LSL_RECEIVE_PATH));
  receiver.setArguments(arguments);
  receiver.start();
  ASSERT_TRUE(receiver.waitForStarted());
  ASSERT_TRUE(client.waitFor(
      [&] {
        output += receiver.readAllStandardOutput();
        return output.contains("correction ");
      },
      within))
      << receiver.readAllStandardError().toStdString();
}

// The second process reads the worker's outlet through the real library, as any LSL program would.
TEST(LslCrossProcessTest, AnotherProcessReceivesEverySampleOfAWorkerOutletInOrderUpToItsClose) {
  RealLsl real;
  WorkerClient client(real.natives);
  const std::string name = "cross-" + std::to_string(::getpid());
  const auto description = LslStreamDescription::create({{"a", "kPa", ""}, {"b", "kPa", ""}}, {}, name, "cross", 500);
  const auto outlet = client.value<std::int64_t>("outlet", description);

  constexpr int kSamples = 400;
  QProcess receiver;
  QByteArray output;
  ASSERT_NO_FATAL_FAILURE(startReceiver(
      client, receiver, output, {QString::fromStdString(name), "--count", QString::number(kSamples), "--info", "1", "--timeout", "40"},
      std::chrono::seconds(40)));

  const double t0 = client.value<double>("clock");
  std::vector<double> sent;
  // The last chunk and the close go together, as a measurement's end sends them: what the library
  // has not sent of it when the outlet closes still reaches the reader.
  std::int64_t lastPush = 0;
  for (int start = 0; start < kSamples; start += 100) {
    LslPushPayload push{outlet, {}, {}};
    for (int i = start; i < start + 100; ++i) {
      push.frames.push_back({static_cast<double>(i), -static_cast<double>(i)});
      push.timestamps.push_back(t0 + i * 0.002);
      sent.push_back(push.timestamps.back());
    }
    if (start + 100 < kSamples) {
      auto reply = client.call("push", push);
      ASSERT_FALSE(reply.failure) << reply.failure->text();
    } else {
      lastPush = client.send("push", push);
    }
  }
  const auto close = client.send("closeHandle", outlet);
  for (const auto id : {lastPush, close}) {
    const auto& reply = client.reply(id);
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

// Markers pushed one by one right before their outlet closes, as a measurement's last markers
// are: the reader still gets the last of them, though the library sends each from threads of its
// own, one write after another, and the close would end those.
TEST(LslCrossProcessTest, MarkersPushedRightBeforeTheirOutletClosesAllReachAnotherProcess) {
  RealLsl real;
  WorkerClient client(real.natives);
  const std::string name = "last-markers-" + std::to_string(::getpid());
  const auto description = LslStreamDescription::create({{"event", "", "marker"}}, {}, name, name, 0,
                                                        {LslValueFormat::marker, {}, {}, false});
  const auto outlet = client.value<std::int64_t>("outlet", description);
  constexpr int kMarkers = 200;
  QProcess receiver;
  QByteArray output;
  ASSERT_NO_FATAL_FAILURE(startReceiver(client, receiver, output,
                                        {QString::fromStdString(name), "--count", QString::number(kMarkers), "--timeout", "30"},
                                        std::chrono::seconds(30)));
  const double now = client.value<double>("clock");
  // All requests go at once: the worker takes the close straight after the last push.
  std::vector<std::int64_t> requests;
  for (int i = 0; i < kMarkers; ++i) {
    requests.push_back(
        client.send("push", LslPushPayload{outlet, {{std::string("marker_") + std::to_string(i)}}, {now + i * 1e-6}}));
  }
  requests.push_back(client.send("closeHandle", outlet));
  for (const auto id : requests) {
    const auto& reply = client.reply(id);
    ASSERT_FALSE(reply.failure) << reply.failure->text();
  }
  ASSERT_TRUE(client.waitFor(
      [&] {
        output += receiver.readAllStandardOutput();
        return receiver.state() == QProcess::NotRunning;
      },
      std::chrono::seconds(40)));
  output += receiver.readAllStandardOutput();
  EXPECT_EQ(receiver.exitCode(), 0) << receiver.readAllStandardError().toStdString();
  EXPECT_TRUE(output.contains(" marker_" + QByteArray::number(kMarkers - 1) + "\n")) << output.right(300).toStdString();
}

std::size_t threadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The library serves each inlet of another process from a thread of its own, which would hand
// samples back to the outlet's pool after the close freed it (a crash of the whole program later,
// under load): the close ends that thread first, and the inlet gets nothing the program did not
// push.
TEST(LslCrossProcessTest, AnOutletClosedWhileAnotherProcessReceivesLeavesNoThreadOfItsOwnBehind) {
  RealLsl real;
  WorkerClient client(real.natives);
  const std::string name = "serving-" + std::to_string(::getpid());
  const auto description = LslStreamDescription::create({{"event", "", "marker"}}, {}, name, name, 0,
                                                        {LslValueFormat::marker, {}, {}, false});
  // The library's threads of the whole process, started by a first outlet, stay.
  ASSERT_FALSE(client.call("closeHandle", client.value<std::int64_t>("outlet", description)).failure);
  const auto before = threadCount();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto outlet = client.value<std::int64_t>("outlet", description);
    QProcess receiver;
    QByteArray output;
    ASSERT_NO_FATAL_FAILURE(startReceiver(client, receiver, output, {QString::fromStdString(name), "--count", "100", "--timeout", "30"},
                                          std::chrono::seconds(30)));
    const double now = client.value<double>("clock");
    for (int i = 0; i < 3; ++i) {
      ASSERT_FALSE(client.call("push", LslPushPayload{outlet, {{"m" + std::to_string(i)}}, {now + i * 1e-3}}).failure);
    }
    ASSERT_TRUE(client.waitFor(
        [&] {
          output += receiver.readAllStandardOutput();
          return output.contains(" m2\n");
        },
        std::chrono::seconds(30)));
    ASSERT_FALSE(client.call("closeHandle", outlet).failure);
    EXPECT_EQ(threadCount(), before);
    // The receiver, still waiting for more, gets nothing after the three.
    QThread::msleep(300);
    receiver.kill();
    receiver.waitForFinished();
    output += receiver.readAllStandardOutput();
    int samples = 0;
    for (const auto& line : QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts)) samples += line.front().isDigit();
    EXPECT_EQ(samples, 3) << output.toStdString();
  }
}

}  // namespace
}  // namespace quantorium::lsl
