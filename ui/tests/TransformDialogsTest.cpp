#include "ui/TransformDialogs.h"

#include <gtest/gtest.h>
#include <wx/textctrl.h>

TEST(TransformDialogs, TextsAndReadingRules)
{
    TranslateDialog move(nullptr);
    EXPECT_EQ(move.GetTitle(), "Translate Object");
    EXPECT_EQ(move.fields[0]->GetValue(), "0.0");
    move.fields[0]->SetValue("0.1");
    move.fields[1]->SetValue("");
    move.fields[2]->SetValue("-7.5");
    auto v = move.GetValues();
    EXPECT_EQ(v[0], 0.1f) << "the float nearest to 0.1";
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_EQ(v[2], -7.5f);
    for (const char* bad : {"inf", "nan", "1e39", "1,5", "abc"}) {
        move.fields[0]->SetValue(bad);
        EXPECT_EQ(move.GetValues()[0], 0.0f) << bad;
    }

    RotateDialog turn(nullptr);
    EXPECT_EQ(turn.GetTitle(), "Rotate Object");
    turn.fields[0]->SetValue("1");
    turn.fields[1]->SetValue("2");
    turn.fields[2]->SetValue("3");
    v = turn.GetValues();
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 2.0f);
    EXPECT_EQ(v[2], 3.0f);

    ScaleDialog scale(nullptr);
    EXPECT_EQ(scale.GetTitle(), "Scale Object");
    EXPECT_EQ(scale.field->GetValue(), "1.0");
    EXPECT_EQ(scale.GetScale(), 1.0);
    for (const char* bad : {"abc", "", "inf", "nan"}) {
        scale.field->SetValue(bad);
        EXPECT_EQ(scale.GetScale(), 1.0) << bad;
    }
    scale.field->SetValue("0");
    EXPECT_EQ(scale.GetScale(), 0.0) << "the caller clamps";
    scale.field->SetValue("-2");
    EXPECT_EQ(scale.GetScale(), -2.0);
}
