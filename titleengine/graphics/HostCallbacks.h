// Invokers of the callbacks the host registers through the programming
// interface; an unregistered callback is null and nothing happens.
#pragma once

void Host_NotifyHorzScrollPos(double position);
void Host_NotifyVertScrollPos(double position);
void Host_NotifyScrollBarEnable(int horizontal, int vertical);
