# Reference for the churn uplift (AIPW) at a horizon with censoring before
# it: 4000 customers, treatment randomised, exponential churn whose rate
# depends on two covariates and is 0.6 times as high when treated, and
# censoring uniform on [0, 18] months in the treated arm and on [0, 30] in
# the control arm (so the arms are censored differently); times rounded up
# to 0.1 month, which ties churns with censorings.
# At the horizon 12:
# - R's Kaplan-Meier curve per arm (survfit): the churn risk 1 - S(12), its
#   Greenwood standard error, and the difference treated - control;
# - the true risk difference of the simulation model;
# - the IPCW outcomes: 1 / G(t-) for a churn at t <= 12, else 0, with G the
#   Kaplan-Meier curve of the censoring times within the arm (a churn tied
#   with a censoring counted first), their arm means, and the AIPW estimate
#   with glm's propensities (clipped to [0.01, 0.99]) and those arm means as
#   outcome predictions;
# - the AIPW estimate that counts a customer censored before 12 as one who
#   stayed (what the uncorrected outcome gives);
# - the same customers followed without censoring up to 40 months: the AIPW
#   estimate of the 0/1 outcomes, which censoring does not touch.
# Writes churn_ipcw_reference.json beside this script. Run from the
# repository root:
#   Rscript tools/reference/churn_ipcw/churn_ipcw_reference.R
suppressPackageStartupMessages(library(survival))
set.seed(8103)
n <- 4000
h <- 12
x1 <- round(rnorm(n), 4)
x2 <- rbinom(n, 1, 0.4)
treated <- rbinom(n, 1, 0.5)
rate_of <- function(x1, x2, t) 0.04 * exp(0.5 * x1 + 0.3 * x2) * ifelse(t == 1, 0.6, 1)
churn <- ceiling(rexp(n, rate_of(x1, x2, treated)) * 10) / 10
censor <- ceiling(runif(n, 0, ifelse(treated == 1, 18, 30)) * 10) / 10
time <- pmin(churn, censor)
status <- as.integer(churn <= censor)

km <- summary(survfit(Surv(time, status) ~ treated), times = h)
risk_control <- 1 - km$surv[1]
risk_treated <- 1 - km$surv[2]
se_km <- sqrt(sum(km$std.err^2))

true_risk <- function(t) {
  f <- function(x) (1 - exp(-h * rate_of(x, 0, t))) * 0.6 + (1 - exp(-h * rate_of(x, 1, t))) * 0.4
  integrate(function(x) f(x) * dnorm(x), -Inf, Inf)$value
}

e <- fitted(glm(treated ~ x1 + x2, family = binomial))
e <- pmin(pmax(e, 0.01), 0.99)

# G(t-) of every customer within its arm, churns leaving before censorings.
g_before <- numeric(n)
for (a in 0:1) {
  idx <- which(treated == a)
  ts <- sort(unique(time[idx]))
  g <- 1
  for (t in ts) {
    at <- idx[time[idx] == t]
    g_before[at] <- g
    y_risk <- sum(time[idx] >= t) - sum(status[at])
    c <- sum(status[at] == 0)
    if (c > 0) g <- g * (1 - c / y_risk)
  }
}
y_ipcw <- ifelse(status == 1 & time <= h, 1 / g_before, 0)

aipw <- function(y) {
  m1 <- mean(y[treated == 1])
  m0 <- mean(y[treated == 0])
  psi <- (y - m1) * treated / e + (m1 - m0) - (y - m0) * (1 - treated) / (1 - e)
  c(ate = mean(psi), se = sqrt(sum((psi - mean(psi))^2)) / n)
}
ipcw <- aipw(y_ipcw)
naive <- aipw(as.numeric(status == 1 & time <= h))

time_full <- pmin(churn, 40)
status_full <- as.integer(churn <= 40)
full <- aipw(as.numeric(status_full == 1 & time_full <= h))

num <- function(x) {
  s <- ifelse(is.na(x), "null", sprintf("%.17g", x))
  paste0("[", paste(s, collapse = ","), "]")
}
rows <- paste0("[", paste(sprintf("[%.4f,%d]", x1, x2), collapse = ","), "]")
writeLines(paste0("{",
                  "\"survival\":\"", packageVersion("survival"), "\",",
                  "\"horizon\":", h, ",",
                  "\"times\":", num(time), ",",
                  "\"events\":", num(status), ",",
                  "\"treated\":", num(treated), ",",
                  "\"covariates\":", rows, ",",
                  "\"times_uncensored\":", num(time_full), ",",
                  "\"events_uncensored\":", num(status_full), ",",
                  "\"n_censored_before_horizon\":", sum(status == 0 & time < h), ",",
                  "\"km_risk_treated\":", sprintf("%.17g", risk_treated), ",",
                  "\"km_risk_control\":", sprintf("%.17g", risk_control), ",",
                  "\"km_risk_difference\":", sprintf("%.17g", risk_treated - risk_control), ",",
                  "\"km_se_difference\":", sprintf("%.17g", se_km), ",",
                  "\"true_risk_difference\":", sprintf("%.17g", true_risk(1) - true_risk(0)), ",",
                  "\"ipcw_mean_treated\":", sprintf("%.17g", mean(y_ipcw[treated == 1])), ",",
                  "\"ipcw_mean_control\":", sprintf("%.17g", mean(y_ipcw[treated == 0])), ",",
                  "\"ipcw_ate\":", sprintf("%.17g", ipcw[["ate"]]), ",",
                  "\"naive_ate\":", sprintf("%.17g", naive[["ate"]]), ",",
                  "\"uncensored_ate\":", sprintf("%.17g", full[["ate"]]), ",",
                  "\"uncensored_se\":", sprintf("%.17g", full[["se"]]), "}"),
           "tools/reference/churn_ipcw/churn_ipcw_reference.json")
