// The window's controls built on a bare widget, shown and exposed: where the tests of the layout and of
// what screen readers see begin.
#pragma once

#include "ui/window/MainFormLayout.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace tarvimo::testing {

class ShownControls : public ::testing::Test {
protected:
    // A fixture that needs more calls this first and stops when it failed (HasFatalFailure).
    void SetUp() override {
        form_ = std::make_unique<QWidget>();
        c_ = ui::BuildMainFormControls(form_.get());
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }

    std::unique_ptr<QWidget> form_;
    ui::TMainFormControls c_;
};

} // namespace tarvimo::testing
