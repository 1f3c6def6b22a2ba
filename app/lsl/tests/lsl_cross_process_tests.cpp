#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include "lsl_test_support.h"
#include "lsl_worker_support.h"
#include "test_tools.h"

namespace quantorium::lsl {
namespace {

using testing::Standin;
using testing::WorkerClient;

TEST(LslCrossProcessTest, AnotherProcessReceivesEverySampleOfAWorkerOutletInOrder) {
  Standin standin;
  WorkerClient client(standin.natives);
  const std::string name = "cross-" + std::to_string(::getpid());
  const auto description = LslStreamDescription::create({{"a", "kPa", ""}, {"b", "kPa", ""}}, {}, name, "cross", 500);
  const auto outlet = client.value<std::int64_t>("outlet", description);

  QProcess receiver;
  receiver.setProgram(quantorium::testing::testToolPath(LSL_RECEIVE_PATH));
  constexpr int kSamples = 400;
  receiver.setArguments({QString::fromStdString(name), "--count", QString::number(kSamples), "--port",
                         QString::number(standin.discoveryPort), "--timeout", "20"});
  receiver.start();
  ASSERT_TRUE(receiver.waitForStarted());
  QByteArray output;
  ASSERT_TRUE(client.waitFor(
      [&] {
        output += receiver.readAllStandardOutput();
        return output.contains("connected ");
      },
      std::chrono::seconds(20)))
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
  ASSERT_TRUE(client.waitFor([&] { return receiver.state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
  EXPECT_EQ(receiver.exitCode(), 0) << receiver.readAllStandardError().toStdString();
  output += receiver.readAllStandardOutput();

  const auto lines = QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), kSamples + 1);
  for (int i = 0; i < kSamples; ++i) {
    const auto fields = lines[i + 1].split(' ');
    ASSERT_EQ(fields.size(), 3) << lines[i + 1].toStdString();
    EXPECT_NEAR(fields[0].toDouble(), sent[static_cast<std::size_t>(i)], 0.001);
    EXPECT_EQ(fields[1].toDouble(), i);
    EXPECT_EQ(fields[2].toDouble(), -i);
  }
}

}  // namespace
}  // namespace quantorium::lsl
