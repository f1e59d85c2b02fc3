// Placeholder; the black-box test harness lands here.
