module norvu/gobaseline

go 1.19
