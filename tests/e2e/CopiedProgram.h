#pragma once

// The real executable, copied into a folder of its own (its settings file and text-job files
// live beside it) and started offscreen from another working folder, with a runtime folder of
// its own so that instances of other tests don't count as an earlier instance.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <iostream>
#include <string>

#include "tests/gui/SettingsFixture.h"
#include "tests/support/Wait.h"

namespace settingstest {

class CopiedProgramTest : public ::testing::Test {
  protected:
    explicit CopiedProgramTest(const QString& name)
        : exeDir_(ruvo::test::TempDirTemplate(name + QStringLiteral("-exe"))),
          workDir_(ruvo::test::TempDirTemplate(name + QStringLiteral("-work"))),
          runtimeDir_(ruvo::test::TempDirTemplate(name + QStringLiteral("-run"))) {}

    void SetUp() override {
        ASSERT_TRUE(exeDir_.isValid() && workDir_.isValid() && runtimeDir_.isValid());
        exe_ = exeDir_.filePath(QStringLiteral("ruvo-print-server"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(RUVO_EXECUTABLE), exe_)) << RUVO_EXECUTABLE;
        QFile::setPermissions(exe_, QFile::permissions(exe_) | QFileDevice::ExeOwner);
        settings_ = exeDir_.filePath(QStringLiteral("prn_srv_set1"));
    }

    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
        if (HasFailure()) std::cerr << "program stderr:\n" << Stderr() << std::endl;
    }

    // What the program is started with; a test may add to it before a start.
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_.path());
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        return env;
    }

    void StartProgram(const QProcessEnvironment& env) {
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(workDir_.path());
        process_.setProgram(exe_);
        process_.start();
        ASSERT_TRUE(process_.waitForStarted(30000));
    }
    void StartProgram() { StartProgram(Environment()); }

    // Stored "server on" on a free port with the queue as the server's printer; then the
    // program is started and waited for until it listens.
    void StartServing(const QString& printer, const QProcessEnvironment& env) {
        port_ = FreePort();
        Sqlite(settings_, QString::fromUtf8(kSchema) +
                              QStringLiteral("INSERT INTO srv_seting VALUES (%1, '%2', 1);")
                                  .arg(port_)
                                  .arg(printer));
        StartProgram(env);
        ASSERT_TRUE(ruvo::test::WaitUntil([&] { return Listening(port_) || !Running(); },
                                          std::chrono::seconds(60)));
        ASSERT_TRUE(Running());
    }
    void StartServing(const QString& printer) { StartServing(printer, Environment()); }

    bool Running() { return process_.state() == QProcess::Running; }

    // Everything the program has written to stderr so far.
    const std::string& Stderr() {
        if (process_.state() != QProcess::NotRunning) process_.waitForReadyRead(100);
        err_ += process_.readAllStandardError().toStdString();
        return err_;
    }

    QTemporaryDir exeDir_;
    QTemporaryDir workDir_;
    QTemporaryDir runtimeDir_;
    QString exe_;
    QString settings_;
    std::uint16_t port_ = 0;
    QProcess process_;
    std::string err_;
};

}  // namespace settingstest
