#pragma once
// Every config test starts from the compiled-in defaults, an empty in-memory store, a device
// with a fixed identifier and the English system language, and a quiet log.
#include <gtest/gtest.h>

#include "config/ConfigDefaults.h"
#include "platform/engine/Device.h"
#include "platform/engine/Log.h"
#include "platform/engine/Prefs.h"
#include "platform/http/HttpClient.h"

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        brimble::engine::Log::SetStderr(false);
        brimble::engine::Prefs::Close();
        brimble::engine::Device::Reset();
        brimble::engine::Device::SetIdentifier("a1b2c3d4e5f60718293a4b5c6d7e8f90");
        brimble::engine::Device::SetSystemLanguage(brimble::engine::Language::English);
        brimble::http::HttpClient::ClearGlobalProxy();
        brimble::RestoreConfigDefaults();
    }
    void TearDown() override {
        brimble::engine::Prefs::Close();
        brimble::engine::Device::Reset();
        brimble::http::HttpClient::ClearGlobalProxy();
        brimble::engine::Log::SetStderr(true);
    }
};
